/*
 * Loads each policy text with the engine's own parser, which also records where every key and rule
 * was written. A file that does not load yields one positioned error; otherwise a FileCheck warns
 * about ignored keys, unknown names, argument tests, unenforced conditions, duplicate names and
 * unreachable rules. PolicyChecker keeps a deque of every rule seen so far, built-in rules first
 * and then each file's rules in order, and FileCheck appends to it, so later files are judged
 * against earlier ones. check_against_tools re-reads that list with a tools file's declared
 * categories and risks, to find rules that declarations make dead or shadowed. Within one file,
 * findings are sorted by position and deduplicated.
 */
#include "cli/check/policy_checker.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <span>
#include <tuple>
#include <variant>

#include "cli/check/edit_distance.h"
#include "mobrel/policy/defaults.h"
#include "mobrel/policy/rule_analysis.h"
#include "mobrel/policy/schema.h"

namespace mobrel::cli {
namespace {

// How messages name a record, and where its keys belong when met elsewhere.
struct RecordWording {
  // Fills "... is not a key of NAME" in unknown-key messages.
  std::string_view name;
  // Fills "it belongs HOME" when the key is valid in another record.
  std::string_view home;
};

RecordWording wording(PolicyRecord record) {
  switch (record) {
    case PolicyRecord::Document:
      return {"the document", "at the top of the document"};
    case PolicyRecord::Rule:
      return {"a rule", "in a rule"};
    case PolicyRecord::When:
      return {"'when'", "under 'when'"};
    case PolicyRecord::Requires:
      return {"'requires'", "under 'requires'"};
    case PolicyRecord::Window:
      return {"a window count", "under 'calls_in_window'"};
  }
  // Reached only for a record value outside the enumeration; both texts are then empty.
  return {};
}

std::vector<std::string_view> key_names(PolicyRecord record) {
  std::vector<std::string_view> names;
  for (const PolicyKey& key : policy_keys(record)) names.push_back(key.name);
  return names;
}

bool contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string unknown_key_message(std::string_view key, PolicyRecord record) {
  // A merge key gets its own message rather than a placement or spelling suggestion.
  if (key == "<<") return "merge keys ('<<') are not supported: the key and its value are ignored";
  std::string message =
      quoted(key) + " is not a key of " + std::string(wording(record).name) + " and is ignored";
  // A key valid in another record is more likely misplaced than misspelt, so placement is told
  // instead of a suggestion; the first other record that accepts the key is named.
  for (PolicyRecord other : kPolicyRecords) {
    if (other != record && is_policy_key(other, key))
      return message + "; it belongs " + std::string(wording(other).home);
  }
  if (std::optional<std::string_view> near = nearest(key, key_names(record)))
    message += "; did you mean " + quoted(*near) + "?";
  return message;
}

// ", did you mean 'x'?" for a name close to one of the vocabulary, else nothing.
std::string suggestion(std::string_view name, std::span<const std::string_view> vocabulary) {
  // Only ASCII letters are lowered, since the vocabularies are lower case: "HGH" becomes "hgh",
  // one insertion from "high", and 1*2 < 4, so 'high' is suggested.
  std::string lowered(name);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::optional<std::string_view> near = nearest(lowered, vocabulary);
  return near ? "; did you mean " + quoted(*near) + "?" : "";
}

std::span<const std::string_view> argument_test_names() {
  // Built once on first use by stepping the enumeration as integers from Equals to DomainNotIn, so
  // it takes those as the first and last test kinds with none skipped between.
  static const std::vector<std::string_view> kNames = [] {
    std::vector<std::string_view> names;
    for (auto kind = ArgumentTestKind::Equals; kind <= ArgumentTestKind::DomainNotIn;
         kind = static_cast<ArgumentTestKind>(static_cast<int>(kind) + 1))
      names.push_back(argument_test_name(kind));
    return names;
  }();
  return kNames;
}

// A bound as written in messages: integers without a fraction.
std::string number_text(double number) {
  char digits[32];
  // to_chars without a format writes the shortest text that reads back to the same value, so 10.0
  // prints as "10" and 0.5 as "0.5".
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

std::uint64_t count_newlines(std::string_view text) {
  return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

bool states(const std::vector<StatedCondition>& conditions, PolicyRecord record,
            std::string_view key) {
  // True when any stated condition is the given key of the given record.
  return std::any_of(conditions.begin(), conditions.end(),
                     [&](const StatedCondition& c) { return c.record == record && c.key == key; });
}

}  // namespace

std::optional<YamlPosition> load_error_position(const LoadError& error, std::string_view text) {
  // Any error other than a parse error gets no position and is reported as FILE: MESSAGE.
  if (error.variant != LoadError::Variant::Parse) return std::nullopt;
  if (const auto* message = std::get_if<YamlMessageError>(&error.yaml.detail))
    return message->position;
  const auto& syntax = std::get<YamlSyntaxError>(error.yaml.detail);
  if (syntax.kind == "READER") {
    // libyaml locates a decoding fault by its byte offset only.
    const std::string_view before =
        text.substr(0, std::min<std::size_t>(syntax.problem_offset, text.size()));
    const std::size_t line_start = before.rfind('\n') + 1;  // 0 when there is none
    std::uint64_t column = 1;
    for (std::size_t i = line_start; i < before.size(); ++i)
      if ((static_cast<unsigned char>(before[i]) & 0xC0) != 0x80) ++column;
    return YamlPosition{count_newlines(before) + 1, column};
  }
  return YamlPosition{syntax.problem_mark.line + 1, syntax.problem_mark.column + 1};
}

std::string load_error_message(const LoadError& error) {
  // An I/O error has no YAML detail to render.
  if (error.variant == LoadError::Variant::Io) return "cannot read: " + error.io_description;
  if (const auto* message = std::get_if<YamlMessageError>(&error.yaml.detail))
    return message->message;
  const auto& syntax = std::get<YamlSyntaxError>(error.yaml.detail);
  std::string out = "YAML syntax error: " + syntax.problem;
  // The context's position is shifted to count from 1, as the problem's is.
  if (syntax.context) {
    out += " (" + *syntax.context + " at line " + std::to_string(syntax.context_mark.line + 1) +
           ", column " + std::to_string(syntax.context_mark.column + 1) + ")";
  }
  return out;
}

// The checks of one loaded file, with the positions its one reading found.
class PolicyChecker::FileCheck {
 public:
  // Holds references to the caller's file name and to the checker's held rules, so it must not
  // outlive the PolicyChecker::check call that makes it.
  FileCheck(const std::string& file, std::deque<HeldRule>& held, ApprovalFromUse approval_from)
      : file_(file), held_(held), approval_from_(approval_from) {}

  void run(const std::vector<PolicyRule>& rules, const PolicyPositions& positions) {
    // The reader places every rule it reads.
    if (positions.rules.size() != rules.size()) std::abort();
    // Ignored keys are warned first and then each rule in file order; take_findings restores
    // positional order afterwards.
    for (const IgnoredPolicyKey& ignored : positions.ignored_keys)
      warn(ignored.at, finding_code::kUnknownKey, unknown_key_message(ignored.key, ignored.record));
    for (std::size_t i = 0; i < rules.size(); ++i) check_rule(rules[i], positions.rules[i]);
  }

  std::vector<Finding> take_findings() {
    auto key = [](const Finding& f) {
      return std::tuple(f.position ? f.position->line : 0, f.position ? f.position->column : 0,
                        f.code, f.message);
    };
    // Equal keys mean the same code and message at the same place, so after sorting the duplicates
    // sit side by side for unique to drop.
    std::stable_sort(findings_.begin(), findings_.end(),
                     [&](const Finding& a, const Finding& b) { return key(a) < key(b); });
    // A node read through several aliases is reported once.
    findings_.erase(
        std::unique(findings_.begin(), findings_.end(),
                    [&](const Finding& a, const Finding& b) { return key(a) == key(b); }),
        findings_.end());
    return std::move(findings_);
  }

 private:
  void warn(const YamlPosition& at, std::string_view code, std::string message) {
    findings_.push_back(
        Finding{file_, at, Severity::Warning, std::string(code), std::move(message)});
  }
  void note(const YamlPosition& at, std::string_view code, std::string message) {
    findings_.push_back(Finding{file_, at, Severity::Note, std::string(code), std::move(message)});
  }

  void check_rule(const PolicyRule& rule, const RulePositions& at) {
    // Computed once and stored with the rule, so that later rules test their reach only against
    // earlier rules that can fire.
    const bool fires = can_fire(rule, approval_from_);
    check_vocabulary(rule, at);
    check_arguments(rule, at);
    check_unenforced(rule, at, fires);
    check_name(rule, at);
    check_params(rule, at);
    if (fires) check_reach(rule, at);
    // The rule joins the held list only after its own checks, so it is compared with earlier rules
    // but never with itself; later files and check_against_tools then see it.
    held_.push_back(HeldRule{rule, file_, at.rule, fires});
  }

  // Where the rule wrote `key` of `record`, or the rule itself.
  static YamlPosition key_at(const RulePositions& at, PolicyRecord record, std::string_view key) {
    const PolicyKeyPosition* found = at.find(record, key);
    // Falls back to the rule's own position when the key's position was not recorded.
    return found != nullptr ? found->key_at : at.rule;
  }

  // Risk and trust names that nothing can carry make their condition fail (risk) or always
  // hold (trust).
  void check_vocabulary(const PolicyRule& rule, const RulePositions& at) {
    if (rule.when.risk) {
      const std::span<const std::string_view> risk_names = risk_level_names();
      const PolicyKeyPosition* risk = at.find(PolicyRecord::When, "risk");
      if (risk == nullptr) return;
      auto check_name = [&](const std::string& name, const YamlPosition& position) {
        if (contains(risk_names, name)) return;
        warn(position, finding_code::kUnknownRisk,
             quoted(name) +
                 " is not a risk level: tools have low, medium, high or critical, compared "
                 "exactly, so this name never matches" +
                 suggestion(name, risk_names));
      };
      // A single name is reported at the value; in a list, each name is paired with its item's
      // position by index, up to the shorter of the two.
      if (const auto* single = std::get_if<RiskCondition::Single>(&rule.when.risk->names)) {
        check_name(*single, risk->value_at);
      } else {
        const auto& names = std::get<RiskCondition::List>(rule.when.risk->names);
        for (std::size_t i = 0; i < names.size() && i < risk->items.size(); ++i)
          check_name(names[i], risk->items[i]);
      }
    }
    if (rule.requires_ && rule.requires_->session_has_input_from) {
      const std::span<const std::string_view> trust_names = trust_level_names();
      const PolicyKeyPosition* from = at.find(PolicyRecord::Requires, "session_has_input_from");
      if (from == nullptr) return;
      const std::vector<std::string>& names = *rule.requires_->session_has_input_from;
      // Names and item positions are paired by index, as for risk lists.
      for (std::size_t i = 0; i < names.size() && i < from->items.size(); ++i) {
        if (contains(trust_names, names[i])) continue;
        warn(from->items[i], finding_code::kUnknownTrust,
             quoted(names[i]) +
                 " is not a trust level: content has system, operator, user, external or "
                 "unknown, compared exactly, so the session never holds input of this name" +
                 suggestion(names[i], trust_names));
      }
    }
  }

  // Test names no test has, bounds nothing can satisfy, and tests that a call leaving the
  // value out also makes hold.
  void check_arguments(const PolicyRule& rule, const RulePositions& at) {
    if (!rule.when.arguments) return;
    const YamlPosition where = key_at(at, PolicyRecord::When, "arguments");
    for (const ArgumentCondition& condition : *rule.when.arguments) {
      const std::string path = quoted(condition.path_text);
      for (const std::string& ignored : condition.ignored_tests)
        warn(where, finding_code::kUnknownTest,
             quoted(ignored) + " under argument " + path + " is not a test and is ignored" +
                 suggestion(ignored, argument_test_names()));
      // Only the last Above and the last Below of a condition count, since each one overwrites the
      // one before.
      std::optional<double> above, below;
      bool positive = false;
      for (const ArgumentTest& test : condition.tests) {
        if (test.kind == ArgumentTestKind::Above) above = test.number;
        if (test.kind == ArgumentTestKind::Below) below = test.number;
        // Every test except NotOneOf and DomainNotIn makes the missing-argument warning apply.
        positive = positive || (test.kind != ArgumentTestKind::NotOneOf &&
                                test.kind != ArgumentTestKind::DomainNotIn);
      }
      // Above 10 and below 5 gives 10 >= 5, so no number passes; equal bounds fail too. For such a
      // condition the impossible-bound warning replaces the missing-argument one.
      if (above && below && *above >= *below)
        warn(where, finding_code::kImpossibleTest,
             "no number is above " + number_text(*above) + " and below " + number_text(*below) +
                 ": rule " + quoted(rule.name) + " fires only on calls without argument " + path);
      else if (positive)
        warn(where, finding_code::kMissingArgumentFires,
             "rule " + quoted(rule.name) + " also fires on calls that leave argument " + path +
                 " out (or give it null): a value the call lacks never lets it escape a rule");
    }
  }

  // Conditions the evaluator does not test or that never hold, and rules that test nothing.
  void check_unenforced(const PolicyRule& rule, const RulePositions& at, bool fires) {
    const std::string name = quoted(rule.name);
    const std::vector<StatedCondition> conditions = stated_conditions(rule, approval_from_);
    check_approval_from(rule, at, conditions);
    // Whether the rule's 'requires' is itself among the stated conditions; the approval_from
    // message below words that case as a rule that never fires.
    const bool requires_never_holds = states(conditions, PolicyRecord::Rule, "requires");
    for (const StatedCondition& condition : conditions) {
      // Only conditions that go unchecked or can never hold are reported; enforced ones pass
      // silently.
      if (condition.use != ConditionUse::Unchecked && condition.use != ConditionUse::NeverHolds)
        continue;
      const YamlPosition where = key_at(at, condition.record, condition.key);
      if (condition.key == "agent_id") {
        warn(where, finding_code::kUnenforced,
             "'agent_id' is not checked: rule " + name + " applies to calls from every agent");
      } else if (condition.key == "agent_failures_in_window") {
        warn(where, finding_code::kUnenforced,
             "'agent_failures_in_window' is never enforced: no agent failures are recorded, so "
             "the condition never holds and rule " +
                 name + " never fires");
      } else if (condition.key == "approval_from") {
        warn(where, finding_code::kUnenforced,
             requires_never_holds
                 ? "'approval_from' is not checked, and a 'requires' without "
                   "'session_has_input_from' never holds: rule " +
                       name + " never fires"
                 : "'approval_from' is not checked: rule " + name +
                       " fires on its other conditions alone, whatever was approved");
      } else if (condition.key == "requires" &&
                 !states(conditions, PolicyRecord::Requires, "approval_from")) {
        warn(where, finding_code::kUnenforced,
             "a 'requires' without 'session_has_input_from' never holds: rule " + name +
                 " never fires");
      }
    }
    // Only rules that can fire are flagged, so a rule that never fires does not also get the
    // no-condition warning.
    if (fires && tests_nothing(rule, approval_from_)) {
      warn(at.rule, finding_code::kNoCondition,
           "rule " + name +
               " has no condition (nothing under 'when' is tested and no 'requires' can fail): "
               "it decides every call of a registered tool that reaches it");
    }
  }

  // What approval_from means depends on how the engine is made: said where it is not
  // enforced, and where it is, warned about when it lets no approval lift the rule.
  void check_approval_from(const PolicyRule& rule, const RulePositions& at,
                           const std::vector<StatedCondition>& conditions) {
    if (!rule.requires_ || !rule.requires_->approval_from) return;
    const std::string name = quoted(rule.name);
    const YamlPosition where = key_at(at, PolicyRecord::Requires, "approval_from");
    // With approval_from unchecked the finding is a note, which never fails a run; the warnings
    // below apply only when approval_from is enforced.
    if (approval_from_ == ApprovalFromUse::Unchecked) {
      note(where, finding_code::kApprovalFromOption,
           "'approval_from' takes effect only in engines made with the option "
           "enforce_approval_from (mobrel check --enforce-approval-from checks as one): there "
           "rule " +
               name + " fires unless an approval of a trust level it names covers the call");
      return;
    }
    // With approval_from enforced, a session_has_input_from stated beside it is reported as
    // unchecked.
    if (states(conditions, PolicyRecord::Requires, "session_has_input_from"))
      warn(key_at(at, PolicyRecord::Requires, "session_has_input_from"), finding_code::kUnenforced,
           "'session_has_input_from' is not checked beside an enforced 'approval_from': rule " +
               name + " fires unless an approval covers the call, whatever the session holds");
    // An empty list from lifted_by means no approval can lift the rule. The warning is worded by
    // action: an escalate rule names no approving trust level, and a deny or halt rule admits no
    // approval at all.
    if (!lifted_by(rule, approval_from_).empty()) return;
    warn(where, finding_code::kApprovalLiftsNothing,
         rule.action == PolicyAction::Escalate
             ? "'approval_from' names neither user nor operator, the only trust levels that "
               "approve: no approval lifts rule " +
                   name + ", which fires on its other conditions alone"
             : "no approval lifts a " +
                   std::string(rule.action == PolicyAction::Halt ? "halt" : "deny") +
                   " rule: 'approval_from' is never met and rule " + name +
                   " fires on its other conditions alone");
  }

  // `params` is read and kept, but no condition looks at it.
  void check_params(const PolicyRule& rule, const RulePositions& at) {
    if (!rule.params) return;
    // A rule with when.tool send_mail reads "every call of tool 'send_mail'".
    const std::string calls =
        rule.when.tool ? "every call of tool " + quoted(*rule.when.tool) : "every call it matches";
    warn(key_at(at, PolicyRecord::Rule, "params"), finding_code::kParamsNotTested,
         "'params' is kept but never tested: rule " + quoted(rule.name) + " fires on " + calls +
             " whatever its arguments; test arguments under 'when.arguments' (e.g. "
             "when: {arguments: {to: {domain_not_in: [example.com]}}})");
  }

  void check_name(const PolicyRule& rule, const RulePositions& at) {
    // Compares with every earlier rule, built-in ones included, and reports only the first match.
    for (const HeldRule& earlier : held_) {
      if (earlier.rule.name != rule.name) continue;
      const PolicyKeyPosition* name = at.find(PolicyRecord::Rule, "name");
      // Points at the name's value when it was written, else at the rule.
      warn(name != nullptr ? name->value_at : at.rule, finding_code::kDuplicateName,
           "rule name " + quoted(rule.name) + " is already used by " + describe(earlier) +
               "; a decision names its rule only by this name");
      return;
    }
  }

  void check_reach(const PolicyRule& rule, const RulePositions& at) {
    for (const HeldRule& earlier : held_) {
      // The first earlier rule that can fire and matches every call this one matches is reported;
      // rules that cannot fire shadow nothing.
      if (!earlier.can_fire || !fires_whenever(earlier.rule, rule, approval_from_)) continue;
      warn(at.rule, finding_code::kUnreachable,
           "rule " + quoted(rule.name) + " is never reached: " + describe(earlier) +
               " matches every call it matches and decides first");
      return;
    }
  }

  std::string describe(const HeldRule& held) const {
    // Built-in rules are held with an empty file name.
    if (held.file.empty()) return "the built-in rule " + quoted(held.rule.name);
    // The same file gives "line N", another file "FILE:N", and a rule without a position "in
    // FILE", as in "the earlier rule 'x' (base.yaml:12)".
    std::string where = held.file == file_ ? "line " : held.file + ":";
    if (!held.position)
      where = "in " + held.file;
    else
      where += std::to_string(held.position->line);
    return "the earlier rule " + quoted(held.rule.name) + " (" + where + ")";
  }

  // Refers to the caller's string, which stays valid only during PolicyChecker::check.
  const std::string& file_;
  std::deque<HeldRule>& held_;
  ApprovalFromUse approval_from_;
  std::vector<Finding> findings_;
};

PolicyChecker::PolicyChecker(bool builtin_rules, ApprovalFromUse approval_from)
    : approval_from_(approval_from) {
  // With --no-builtin-rules the held list starts empty, so no rule is reported against the
  // built-in ones.
  if (!builtin_rules) return;
  for (PolicyRule& rule : default_rules()) {
    const bool fires = can_fire(rule, approval_from_);
    // Built-in rules get an empty file and no position, which describe and check_against_tools use
    // to tell them apart.
    held_.push_back(HeldRule{std::move(rule), "", {}, fires});
  }
}

namespace {

constexpr std::string_view kOutbound = "network_outbound";

// {"category x", "risk high"} becomes "category x, risk high".
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

// `rule` as it stands for calls of one declared tool: the tool's declared category and risk
// become conditions of the rule, so that an earlier rule on that category or risk is seen to
// match the same calls. Nothing when the rule's own category or risk excludes the tool.
std::optional<PolicyRule> for_declared_tool(const PolicyRule& rule, const ToolDeclaration& tool) {
  PolicyRule specialised = rule;
  WhenConditions& when = specialised.when;
  if (tool.category) {
    // A rule that asks for a category other than the tool's can never match its calls.
    if (when.category && *when.category != *tool.category) return std::nullopt;
    // Narrowed to the tool's category, so that an earlier rule on that category is seen to cover
    // it.
    when.category = tool.category;
  } else if (when.category) {
    return std::nullopt;  // a tool gets a category only from the tools file
  }
  if (tool.risk) {
    const std::string risk(risk_name(*tool.risk));
    if (when.risk) {
      const auto* single = std::get_if<RiskCondition::Single>(&when.risk->names);
      const auto* list = std::get_if<RiskCondition::List>(&when.risk->names);
      // A tool of risk high against a rule's [medium, high] matches, and the rule is narrowed to
      // exactly "high"; against "critical" the rule is dropped.
      const bool matches = single != nullptr
                               ? *single == risk
                               : std::find(list->begin(), list->end(), risk) != list->end();
      if (!matches) return std::nullopt;
    }
    when.risk = RiskCondition{RiskCondition::Single(risk)};
  }
  return specialised;
}

}  // namespace

bool looks_like_tools_file(std::string_view text) {
  bool tools = false;
  bool policies = false;
  std::size_t start = 0;
  while (start < text.size()) {
    // Lines are split on '\n'; start moves past each newline, and the loop ends after the last
    // line.
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    auto key = [&](std::string_view name) {
      // Only keys at column 0 count, so an indented 'tools:' does not; spaces or tabs may sit
      // between the key and its colon, but "tools_x:" fails because '_' is not a colon.
      if (!line.starts_with(name)) return false;
      const std::string_view rest = line.substr(name.size());
      const std::size_t colon = rest.find_first_not_of(" \t");
      return colon != std::string_view::npos && rest[colon] == ':';
    };
    tools = tools || key("tools");
    policies = policies || key("policies");
  }
  // "tools:" at the top reads as a tools file, but a top-level "policies:" line anywhere makes the
  // text a policy file.
  return tools && !policies;
}

std::vector<Finding> check_tools_file(const std::string& file, std::string_view text,
                                      ToolDeclarations* tools) {
  // A parse failure becomes a single positionless Error finding and leaves *tools unchanged;
  // run_check relies on that leading Error to drop the declarations.
  std::variant<ToolDeclarations, std::string> parsed = parse_tool_config(text);
  if (const std::string* error = std::get_if<std::string>(&parsed)) {
    return {Finding{file, std::nullopt, Severity::Error, std::string(finding_code::kToolsError),
                    "not a tools file: " + *error}};
  }
  const ToolDeclarations& declared = std::get<ToolDeclarations>(parsed);
  std::vector<Finding> findings;
  // Each test looks at the whole declared set: one outbound tool, or one external tool, anywhere
  // silences its warning.
  const bool outbound = std::any_of(declared.begin(), declared.end(), [](const auto& entry) {
    return entry.second.category == kOutbound;
  });
  const bool external = std::any_of(declared.begin(), declared.end(), [](const auto& entry) {
    // A tool without an output setting counts as not external.
    return entry.second.output_external.value_or(false);
  });
  if (!outbound) {
    findings.push_back(Finding{
        file, std::nullopt, Severity::Warning, std::string(finding_code::kNothingOutbound),
        "no tool is declared 'category: network_outbound', and a server's annotations give no "
        "category: no call counts as sending data out, so the built-in containment rules "
        "(mobrel.default.external-trace-containment, local-sensitive-containment, "
        "credential-exposure-block) never stop one; declare the tools that send data out"});
  }
  if (!external) {
    findings.push_back(
        Finding{file, std::nullopt, Severity::Warning, std::string(finding_code::kNothingExternal),
                "no tool is declared 'output: external': only tools the server annotates "
                "openWorldHint bring external content, and without any nothing is ever traced to "
                "'external'; declare the tools that return web pages, mail or other third-party "
                "text"});
  }
  // Declarations are handed back only after a successful read; tools may be null when only the
  // findings are wanted.
  if (tools != nullptr) *tools = declared;
  return findings;
}

std::vector<Finding> PolicyChecker::check_against_tools(const ToolDeclarations& tools) const {
  std::vector<Finding> findings;
  std::vector<std::string> categories;
  // Categories of all declared tools, for the rules that ask for a category without naming a tool.
  for (const auto& [name, tool] : tools)
    if (tool.category) categories.push_back(*tool.category);
  for (std::size_t i = 0; i < held_.size(); ++i) {
    const HeldRule& held = held_[i];
    // Built-in rules and rules that cannot fire are not checked here, though built-in rules still
    // count as earlier rules below.
    if (held.file.empty() || !held.can_fire) continue;
    const PolicyRule& rule = held.rule;
    auto warn = [&](std::string_view code, std::string message) {
      findings.push_back(Finding{held.file, held.position, Severity::Warning, std::string(code),
                                 std::move(message)});
    };
    // For a rule that names no tool, only its category is compared with the declared categories
    // here.
    if (!rule.when.tool) {
      // Only the tools file gives tools a category.
      if (rule.when.category &&
          std::find(categories.begin(), categories.end(), *rule.when.category) == categories.end())
        warn(finding_code::kNoDeclaredTool,
             "rule " + quoted(rule.name) + " asks for category " + quoted(*rule.when.category) +
                 ", which no tool in the tools file has: it never decides a call");
      continue;
    }
    const auto tool = tools.find(*rule.when.tool);
    if (tool == tools.end()) continue;  // known only from the server's listing
    const std::optional<PolicyRule> specialised = for_declared_tool(rule, tool->second);
    if (!specialised) {
      warn(finding_code::kNoDeclaredTool,
           "rule " + quoted(rule.name) + " names tool " + quoted(tool->first) +
               ", but its category or risk condition does not match what the tools file "
               "declares for it: it never decides a call");
      continue;
    }
    // Only rules held before this one can shadow it, following the first-decides order; the first
    // such rule is reported.
    for (std::size_t j = 0; j < i; ++j) {
      const HeldRule& earlier = held_[j];
      if (!earlier.can_fire || !fires_whenever(earlier.rule, *specialised, approval_from_))
        continue;
      std::string what = earlier.file.empty()
                             ? "the built-in rule " + quoted(earlier.rule.name)
                             : "the earlier rule " + quoted(earlier.rule.name) + " (" +
                                   earlier.file +
                                   (earlier.position ? ":" + std::to_string(earlier.position->line)
                                                     : std::string()) +
                                   ")";
      std::vector<std::string> declared;
      if (tool->second.category) declared.push_back("category " + *tool->second.category);
      if (tool->second.risk)
        declared.push_back("risk " + std::string(risk_name(*tool->second.risk)));
      warn(finding_code::kShadowedForTool,
           "rule " + quoted(rule.name) + " never decides a call of " + quoted(tool->first) +
               ": with what the tools file declares for it (" + joined(declared) + "), " + what +
               " matches every such call this rule matches and decides first" +
               (rule.action == PolicyAction::Escalate
                    ? ", so the call is refused instead of held for approval"
                    : ""));
      break;
    }
  }
  return findings;
}

std::vector<Finding> PolicyChecker::check(const std::string& file, std::string_view text) {
  PolicyPositions positions;
  // The positions are filled in by the same parse that builds the rules.
  LoadResult result = parse_policy_yaml(text, &positions);
  if (const LoadError* error = std::get_if<LoadError>(&result)) {
    // A file that does not load adds no rules to the held list, so later files are checked as if
    // it were absent.
    return {Finding{file, load_error_position(*error, text), Severity::Error,
                    std::string(finding_code::kLoadError), load_error_message(*error)}};
  }
  // FileCheck appends this file's rules to held_ as it goes, so later files and
  // check_against_tools see them.
  FileCheck check(file, held_, approval_from_);
  check.run(std::get<std::vector<PolicyRule>>(result), positions);
  return check.take_findings();
}

}  // namespace mobrel::cli
