/*
 * Selects, for each tool, the rules that apply to it, and notes whether any of them reads
 * arguments and which argument_from labels they name. The cache builds a tool's list on its first
 * lookup and keeps the last one returned.
 */
#include "mobrel/policy/tool_rules.h"

#include <algorithm>
#include <utility>

namespace mobrel {

ToolRules::ToolRules(std::span<const PolicyRule> rules, std::string_view tool,
                     const ToolEntry& entry)
    : tool_(tool) {
  for (const PolicyRule& rule : rules) {
    if (!applies_to_tool(rule, tool, entry)) continue;
    applicable_.emplace_back(rule);
    reads_arguments_ = reads_arguments_ || rule.when.arguments || rule.when.argument_from;
    // Each label is kept once, in the order it was first seen.
    if (rule.when.argument_from)
      for (const std::string& label : *rule.when.argument_from)
        if (std::find(traced_labels_.begin(), traced_labels_.end(), label) == traced_labels_.end())
          traced_labels_.push_back(label);
  }
}

ToolRulesCache::ToolRulesCache(ToolRulesCache&& other) noexcept
    : by_tool_(std::move(other.by_tool_)), last_(std::exchange(other.last_, nullptr)) {}

ToolRulesCache& ToolRulesCache::operator=(ToolRulesCache&& other) noexcept {
  by_tool_ = std::move(other.by_tool_);
  last_ = std::exchange(other.last_, nullptr);
  return *this;
}

const ToolRules* ToolRulesCache::find(std::string_view tool, std::span<const PolicyRule> rules,
                                      const ToolRegistry& registry) {
  // The same tool as last time returns at once. Once built, an entry is returned whatever rules or
  // registry are passed later, until clear drops it.
  if (last_ != nullptr && last_->tool() == tool) return last_;
  auto found = by_tool_.find(tool);
  if (found == by_tool_.end()) {
    const ToolEntry* entry = registry.find(tool);
    // A tool missing from the registry gets null and is not cached, so every lookup of it searches
    // again.
    if (entry == nullptr) return nullptr;
    found = by_tool_.try_emplace(std::string(tool), rules, tool, *entry).first;
  }
  last_ = &found->second;
  return last_;
}

void ToolRulesCache::clear() {
  by_tool_.clear();
  last_ = nullptr;
}

}  // namespace mobrel
