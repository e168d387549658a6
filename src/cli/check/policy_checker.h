// `mobrel check`'s work: loads policy files with the engine's own loader, once, and points
// out what loads but will not do what its author likely meant, by the engine's own schema
// and analysis of rules.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/check/finding.h"
#include "cli/mcp/tool_config.h"
#include "mobrel/policy/loader.h"
#include "mobrel/policy/rule_analysis.h"

namespace mobrel::cli {

// Codes of the findings, one per kind.
namespace finding_code {
inline constexpr std::string_view kLoadError = "load-error";
inline constexpr std::string_view kUnknownKey = "unknown-key";
inline constexpr std::string_view kUnknownRisk = "unknown-risk";
inline constexpr std::string_view kUnknownTrust = "unknown-trust";
inline constexpr std::string_view kDuplicateName = "duplicate-name";
inline constexpr std::string_view kNoCondition = "no-condition";
inline constexpr std::string_view kUnenforced = "unenforced-condition";
inline constexpr std::string_view kUnreachable = "unreachable-rule";
inline constexpr std::string_view kUnknownTest = "unknown-argument-test";
inline constexpr std::string_view kImpossibleTest = "impossible-argument-test";
inline constexpr std::string_view kMissingArgumentFires = "argument-missing-fires";
inline constexpr std::string_view kApprovalFromOption = "approval-from-option";
inline constexpr std::string_view kApprovalLiftsNothing = "approval-from-lifts-nothing";
// A rule's `params`, kept but never tested.
inline constexpr std::string_view kParamsNotTested = "params-not-tested";
// With a tools file (`--tools`, or a tools file among the files).
inline constexpr std::string_view kToolsError = "tools-error";
inline constexpr std::string_view kNothingOutbound = "tools-nothing-outbound";
inline constexpr std::string_view kNothingExternal = "tools-nothing-external";
inline constexpr std::string_view kShadowedForTool = "shadowed-for-tool";
inline constexpr std::string_view kNoDeclaredTool = "no-declared-tool";
}  // namespace finding_code

// The position a load error points at, taken from the error value's own fields: the
// reader's position, libyaml's problem mark, or for a libyaml reader error (bad UTF-8)
// the line and column of its byte offset in `text`. Nothing for errors without one
// (no document, a second document, too many alias expansions).
std::optional<YamlPosition> load_error_position(const LoadError& error, std::string_view text);

// The loader's message without the debug wrapping: the reader's message, or libyaml's
// problem and context for a syntax error.
std::string load_error_message(const LoadError& error);

// Findings about a tools file on its own: a file that does not read, and one that declares
// no outbound tool or no tool with external output.
std::vector<Finding> check_tools_file(const std::string& file, std::string_view text,
                                      ToolDeclarations* tools);

// Whether `text` is meant as a tools file (its top-level mapping has the key `tools` and no
// `policies`), so that `mobrel check` checks it as one.
bool looks_like_tools_file(std::string_view text);

// Checks policy files in the order an engine would load them, after the built-in rules
// unless told otherwise: duplicate names and unreachable rules are found across files.
// `approval_from` says how the engine reads `requires.approval_from`: as engines made the
// old way (the key is not checked), or as those made with the option enforce_approval_from.
class PolicyChecker {
 public:
  explicit PolicyChecker(bool builtin_rules = true,
                         ApprovalFromUse approval_from = ApprovalFromUse::Unchecked);

  // Findings for one file, ordered by position. A file that fails to load gives its load
  // error alone and adds no rule for the files after it.
  std::vector<Finding> check(const std::string& file, std::string_view text);

  // Findings for the rules of the files checked so far, with the tools a gateway declares
  // in a tools file (`mobrel mcp --tools`): rules that can never decide a call of those
  // tools, because an earlier rule always decides first or because no declared tool has
  // what they ask for.
  std::vector<Finding> check_against_tools(const ToolDeclarations& tools) const;

 private:
  // A rule an engine would hold, and where it was written (no file for built-in rules).
  struct HeldRule {
    PolicyRule rule;
    std::string file;
    std::optional<YamlPosition> position;
    bool can_fire = true;
  };
  class FileCheck;

  std::deque<HeldRule> held_;
  ApprovalFromUse approval_from_;
};

}  // namespace mobrel::cli
