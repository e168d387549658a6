#include "cli/check/policy_checker.h"

#include <algorithm>
#include <array>
#include <span>
#include <tuple>
#include <variant>

#include "cli/check/edit_distance.h"
#include "cli/check/rule_reach.h"
#include "cli/check/yaml_tree.h"
#include "mobrel/policy/defaults.h"

namespace mobrel::cli {
namespace {

// A mapping the reader reads as a record: the keys it knows, how messages name it, and
// where its keys belong when met elsewhere.
struct RecordKind {
  std::string_view name;
  std::string_view home;
  std::span<const std::string_view> keys;
};

constexpr std::array<std::string_view, 1> kDocKeys = {"policies"};
constexpr std::array<std::string_view, 8> kRuleKeys = {
    "name", "description", "when", "action", "severity", "message", "requires", "params"};
constexpr std::array<std::string_view, 7> kWhenKeys = {"tool",
                                                       "category",
                                                       "traced_to",
                                                       "risk",
                                                       "agent_id",
                                                       "calls_in_window",
                                                       "agent_failures_in_window"};
constexpr std::array<std::string_view, 2> kRequiresKeys = {"session_has_input_from",
                                                           "approval_from"};
constexpr std::array<std::string_view, 2> kWindowKeys = {"count", "window_minutes"};

constexpr RecordKind kDocRecord{"the document", "at the top of the document", kDocKeys};
constexpr RecordKind kRuleRecord{"a rule", "in a rule", kRuleKeys};
constexpr RecordKind kWhenRecord{"'when'", "under 'when'", kWhenKeys};
constexpr RecordKind kRequiresRecord{"'requires'", "under 'requires'", kRequiresKeys};
constexpr RecordKind kWindowRecord{"a window count", "under 'calls_in_window'", kWindowKeys};
constexpr std::array<const RecordKind*, 5> kRecords = {&kDocRecord, &kRuleRecord, &kWhenRecord,
                                                       &kRequiresRecord, &kWindowRecord};

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string unknown_key_message(std::string_view key, const RecordKind& record) {
  if (key == "<<") return "merge keys ('<<') are not supported: the key and its value are ignored";
  std::string message =
      quoted(key) + " is not a key of " + std::string(record.name) + " and is ignored";
  for (const RecordKind* other : kRecords) {
    if (other != &record &&
        std::find(other->keys.begin(), other->keys.end(), key) != other->keys.end())
      return message + "; it belongs " + std::string(other->home);
  }
  if (std::optional<std::string_view> near = nearest(key, record.keys))
    message += "; did you mean " + quoted(*near) + "?";
  return message;
}

// ", did you mean 'x'?" for a name close to one of the vocabulary, else nothing.
std::string suggestion(std::string_view name, std::span<const std::string_view> vocabulary) {
  std::string lowered(name);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::optional<std::string_view> near = nearest(lowered, vocabulary);
  return near ? "; did you mean " + quoted(*near) + "?" : "";
}

std::uint64_t count_newlines(std::string_view text) {
  return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

std::optional<YamlPosition> load_error_position(const LoadError& error, std::string_view text) {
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
  if (error.variant == LoadError::Variant::Io) return "cannot read: " + error.io_description;
  if (const auto* message = std::get_if<YamlMessageError>(&error.yaml.detail))
    return message->message;
  const auto& syntax = std::get<YamlSyntaxError>(error.yaml.detail);
  std::string out = "YAML syntax error: " + syntax.problem;
  if (syntax.context) {
    out += " (" + *syntax.context + " at line " + std::to_string(syntax.context_mark.line + 1) +
           ", column " + std::to_string(syntax.context_mark.column + 1) + ")";
  }
  return out;
}

// The checks of one loaded file, walking its YAML for positions next to the loaded rules.
class PolicyChecker::FileCheck {
 public:
  FileCheck(const std::string& file, const YamlTree& tree, std::deque<HeldRule>& held)
      : file_(file), tree_(tree), held_(held) {}

  void run(const std::vector<PolicyRule>& rules) {
    const YamlNode& root = tree_.root();
    check_keys(root, kDocRecord);
    const YamlNode* policies = tree_.value_of(root, "policies");
    if (policies == nullptr || policies->kind != YamlNode::Kind::Sequence) return;  // no rules
    // The loader read one rule per item; anything else would be a fault of this walk.
    if (policies->items.size() != rules.size()) {
      for (const PolicyRule& rule : rules) held_.push_back(HeldRule{rule, file_, {}});
      return;
    }
    for (std::size_t i = 0; i < rules.size(); ++i)
      check_rule(rules[i], tree_.node(policies->items[i]));
  }

  std::vector<Finding> take_findings() {
    auto key = [](const Finding& f) {
      return std::tuple(f.position ? f.position->line : 0, f.position ? f.position->column : 0,
                        f.code, f.message);
    };
    std::stable_sort(findings_.begin(), findings_.end(),
                     [&](const Finding& a, const Finding& b) { return key(a) < key(b); });
    // A node reached through several aliases is reported once.
    findings_.erase(
        std::unique(findings_.begin(), findings_.end(),
                    [&](const Finding& a, const Finding& b) { return key(a) == key(b); }),
        findings_.end());
    return std::move(findings_);
  }

 private:
  void warn(const YamlNode& at, std::string_view code, std::string message) {
    findings_.push_back(
        Finding{file_, at.position, Severity::Warning, std::string(code), std::move(message)});
  }

  // The key node of a field the loader read, or the mapping itself should the walk miss it.
  const YamlNode& at_key(const YamlNode& mapping, std::string_view key) const {
    const YamlNode* found = tree_.key_of(mapping, key);
    return found != nullptr ? *found : mapping;
  }

  void check_keys(const YamlNode& mapping, const RecordKind& record) {
    if (mapping.kind != YamlNode::Kind::Mapping) return;
    for (const auto& [key_index, value_index] : mapping.entries) {
      const YamlNode& key = tree_.node(key_index);
      if (std::find(record.keys.begin(), record.keys.end(), key.text) == record.keys.end())
        warn(key, finding_code::kUnknownKey, unknown_key_message(key.text, record));
    }
  }

  void check_rule(const PolicyRule& rule, const YamlNode& node) {
    check_keys(node, kRuleRecord);
    const YamlNode* when = tree_.value_of(node, "when");
    const YamlNode* requires_node = tree_.value_of(node, "requires");
    if (when != nullptr) {
      check_keys(*when, kWhenRecord);
      for (std::string_view window : {"calls_in_window", "agent_failures_in_window"})
        if (const YamlNode* value = tree_.value_of(*when, window))
          check_keys(*value, kWindowRecord);
    }
    if (requires_node != nullptr) check_keys(*requires_node, kRequiresRecord);

    check_vocabulary(rule, when, requires_node);
    check_unenforced(rule, node, when, requires_node);
    check_name(rule, node);
    check_reach(rule, node);
    held_.push_back(HeldRule{rule, file_, node.position});
  }

  // Risk and trust names that nothing can carry make their condition fail (risk) or always
  // hold (trust).
  void check_vocabulary(const PolicyRule& rule, const YamlNode* when,
                        const YamlNode* requires_node) {
    if (rule.when.risk && when != nullptr) {
      if (const YamlNode* risk = tree_.value_of(*when, "risk")) {
        for_each_text(*risk, [&](const YamlNode& item) {
          if (std::find(kRiskNames.begin(), kRiskNames.end(), item.text) != kRiskNames.end())
            return;
          warn(item, finding_code::kUnknownRisk,
               quoted(item.text) +
                   " is not a risk level: tools have low, medium, high or critical, compared "
                   "exactly, so this name never matches" +
                   suggestion(item.text, kRiskNames));
        });
      }
    }
    if (rule.requires_ && rule.requires_->session_has_input_from && requires_node != nullptr) {
      if (const YamlNode* names = tree_.value_of(*requires_node, "session_has_input_from")) {
        for_each_text(*names, [&](const YamlNode& item) {
          if (std::find(kTrustNames.begin(), kTrustNames.end(), item.text) != kTrustNames.end())
            return;
          warn(item, finding_code::kUnknownTrust,
               quoted(item.text) +
                   " is not a trust level: content has system, operator, user, external or "
                   "unknown, compared exactly, so the session never holds input of this name" +
                   suggestion(item.text, kTrustNames));
        });
      }
    }
  }

  template <typename Visit>
  void for_each_text(const YamlNode& node, Visit visit) {
    if (node.kind == YamlNode::Kind::Scalar) visit(node);
    if (node.kind == YamlNode::Kind::Sequence)
      for (std::size_t item : node.items) visit(tree_.node(item));
  }

  // Conditions the reader keeps but the evaluator does not test, and rules that never fire.
  void check_unenforced(const PolicyRule& rule, const YamlNode& node, const YamlNode* when,
                        const YamlNode* requires_node) {
    const std::string name = quoted(rule.name);
    if (rule.when.agent_id && when != nullptr) {
      warn(at_key(*when, "agent_id"), finding_code::kUnenforced,
           "'agent_id' is not checked: rule " + name + " applies to calls from every agent");
    }
    if (rule.when.agent_failures_in_window && when != nullptr) {
      warn(at_key(*when, "agent_failures_in_window"), finding_code::kUnenforced,
           "'agent_failures_in_window' is never enforced: no agent failures are recorded, so "
           "the condition never holds and rule " +
               name + " never fires");
    }
    if (rule.requires_ && requires_node != nullptr) {
      const bool has_names = rule.requires_->session_has_input_from.has_value();
      if (rule.requires_->approval_from) {
        warn(at_key(*requires_node, "approval_from"), finding_code::kUnenforced,
             has_names ? "'approval_from' is not checked: rule " + name +
                             " fires on its other conditions alone, whatever was approved"
                       : "'approval_from' is not checked, and a 'requires' without "
                         "'session_has_input_from' never holds: rule " +
                             name + " never fires");
      } else if (!has_names) {
        warn(at_key(node, "requires"), finding_code::kUnenforced,
             "a 'requires' without 'session_has_input_from' never holds: rule " + name +
                 " never fires");
      }
    }
    if (!never_fires_reason(rule) && has_no_condition(rule)) {
      warn(node, finding_code::kNoCondition,
           "rule " + name +
               " has no condition (nothing under 'when' is tested and no 'requires' can fail): "
               "it decides every call of a registered tool that reaches it");
    }
  }

  void check_name(const PolicyRule& rule, const YamlNode& node) {
    for (const HeldRule& earlier : held_) {
      if (earlier.rule.name != rule.name) continue;
      const YamlNode* at = tree_.value_of(node, "name");
      warn(at != nullptr ? *at : node, finding_code::kDuplicateName,
           "rule name " + quoted(rule.name) + " is already used by " + describe(earlier) +
               "; a decision names its rule only by this name");
      return;
    }
  }

  void check_reach(const PolicyRule& rule, const YamlNode& node) {
    if (never_fires_reason(rule)) return;
    for (const HeldRule& earlier : held_) {
      if (never_fires_reason(earlier.rule) || !covers(earlier.rule, rule)) continue;
      warn(node, finding_code::kUnreachable,
           "rule " + quoted(rule.name) + " is never reached: " + describe(earlier) +
               " matches every call it matches and decides first");
      return;
    }
  }

  std::string describe(const HeldRule& held) const {
    if (held.file.empty()) return "the built-in rule " + quoted(held.rule.name);
    std::string where = held.file == file_ ? "line " : held.file + ":";
    if (!held.position)
      where = "in " + held.file;
    else
      where += std::to_string(held.position->line);
    return "the earlier rule " + quoted(held.rule.name) + " (" + where + ")";
  }

  const std::string& file_;
  const YamlTree& tree_;
  std::deque<HeldRule>& held_;
  std::vector<Finding> findings_;
};

PolicyChecker::PolicyChecker(bool builtin_rules) {
  if (!builtin_rules) return;
  for (PolicyRule& rule : default_rules()) held_.push_back(HeldRule{std::move(rule), "", {}});
}

std::vector<Finding> PolicyChecker::check(const std::string& file, std::string_view text) {
  LoadResult result = parse_policy_yaml(text);
  if (const LoadError* error = std::get_if<LoadError>(&result)) {
    return {Finding{file, load_error_position(*error, text), Severity::Error,
                    std::string(finding_code::kLoadError), load_error_message(*error)}};
  }
  const auto& rules = std::get<std::vector<PolicyRule>>(result);
  std::optional<YamlTree> tree = YamlTree::read(text);
  // `policies:` with nothing in it, or a document the walk cannot follow: nothing to point at.
  if (!tree) {
    for (const PolicyRule& rule : rules) held_.push_back(HeldRule{rule, file, {}});
    return {};
  }
  FileCheck check(file, *tree, held_);
  check.run(rules);
  return check.take_findings();
}

}  // namespace mobrel::cli
