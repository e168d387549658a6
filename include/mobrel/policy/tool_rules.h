// The policy rules that can fire for calls of one registered tool.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mobrel/policy/registry.h"
#include "mobrel/policy/types.h"

namespace mobrel {

// Whether a rule's conditions on the tool itself hold: its name, category and risk level, and
// a count of agent failures, which no recorded failure makes exceed its limit. They depend only
// on the tool's name and registry entry, never on the session.
bool applies_to_tool(const PolicyRule& rule, std::string_view tool, const ToolEntry& entry);

// The rules, in their order, whose conditions on the tool hold for one registered tool: a call
// of it needs to test only their conditions on the session. Refers to the rules it was built
// from, which must outlive it unchanged.
class ToolRules {
 public:
  using RuleList = std::vector<std::reference_wrapper<const PolicyRule>>;

  ToolRules(std::span<const PolicyRule> rules, std::string_view tool, const ToolEntry& entry);

  std::string_view tool() const { return tool_; }
  const RuleList& applicable() const { return applicable_; }
  // Whether some of them test the call's arguments or where they came from; calls of tools
  // without such rules never read their parameters.
  bool reads_arguments() const { return reads_arguments_; }
  // Every label their argument_from conditions name, each once, in rule order.
  const std::vector<std::string>& traced_labels() const { return traced_labels_; }

 private:
  std::string tool_;
  RuleList applicable_;
  bool reads_arguments_ = false;
  std::vector<std::string> traced_labels_;
};

// The ToolRules of each registered tool called, built on its first call and kept until
// clear(), which the owner calls whenever the rules or the registry change.
class ToolRulesCache {
 public:
  ToolRulesCache() = default;
  ToolRulesCache(ToolRulesCache&& other) noexcept;
  ToolRulesCache& operator=(ToolRulesCache&& other) noexcept;

  // The tool's rules; null when the registry does not hold the tool.
  const ToolRules* find(std::string_view tool, std::span<const PolicyRule> rules,
                        const ToolRegistry& registry);
  void clear();

 private:
  std::unordered_map<std::string, ToolRules, ToolNameHash, std::equal_to<>> by_tool_;
  const ToolRules* last_ = nullptr;  // the tool of the call before: most calls repeat it
};

}  // namespace mobrel
