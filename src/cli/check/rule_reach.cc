#include "cli/check/rule_reach.h"

#include <algorithm>
#include <set>
#include <span>
#include <variant>
#include <vector>

namespace mobrel::cli {
namespace {

using NameSet = std::set<std::string_view>;

// The known names among `names`, pointing at the vocabulary's own texts.
NameSet known_names(std::span<const std::string_view> vocabulary,
                    const std::vector<std::string>& names) {
  NameSet out;
  for (const std::string& name : names) {
    auto found = std::find(vocabulary.begin(), vocabulary.end(), name);
    if (found != vocabulary.end()) out.insert(*found);
  }
  return out;
}

// The risk levels a rule's `risk` condition lets through; every level without one.
NameSet risk_levels(const WhenConditions& when) {
  if (!when.risk) return NameSet(kRiskNames.begin(), kRiskNames.end());
  if (const auto* single = std::get_if<RiskCondition::Single>(&when.risk->names))
    return known_names(kRiskNames, {*single});
  return known_names(kRiskNames, std::get<RiskCondition::List>(when.risk->names));
}

// The trust names whose content, once in the session, stops the rule's `requires` from
// holding. Empty when the requirement always holds (no clause, an empty list, or only
// names no content carries). Only for rules whose clause can hold at all.
NameSet required_trust(const PolicyRule& rule) {
  if (!rule.requires_ || !rule.requires_->session_has_input_from) return {};
  return known_names(kTrustNames, *rule.requires_->session_has_input_from);
}

// An equality condition of `earlier` holds on every call of `later` only when `later`
// demands the same text.
bool same_or_absent(const std::optional<std::string>& earlier,
                    const std::optional<std::string>& later) {
  return !earlier || (later && *later == *earlier);
}

// More than `later.count` calls within `later`'s window are more than `earlier.count`
// calls within a window at least as long.
bool window_covers(const std::optional<WindowCount>& earlier,
                   const std::optional<WindowCount>& later) {
  if (!earlier) return true;
  return later && later->window_minutes <= earlier->window_minutes &&
         later->count >= earlier->count;
}

}  // namespace

std::optional<std::string> never_fires_reason(const PolicyRule& rule) {
  if (rule.when.agent_failures_in_window)
    return "no agent failures are recorded, so 'agent_failures_in_window' never holds";
  if (rule.requires_ && !rule.requires_->session_has_input_from)
    return "a 'requires' without 'session_has_input_from' never holds";
  if (rule.when.risk && risk_levels(rule.when).empty())
    return "its 'risk' names no risk level a tool can have";
  return std::nullopt;
}

bool has_no_condition(const PolicyRule& rule) {
  const WhenConditions& when = rule.when;
  if (when.tool || when.category || when.traced_to || when.risk || when.calls_in_window ||
      when.agent_failures_in_window)
    return false;
  return !rule.requires_ ||
         (rule.requires_->session_has_input_from && required_trust(rule).empty());
}

bool covers(const PolicyRule& earlier, const PolicyRule& later) {
  const WhenConditions& a = earlier.when;
  const WhenConditions& b = later.when;
  if (!same_or_absent(a.tool, b.tool) || !same_or_absent(a.category, b.category) ||
      !same_or_absent(a.traced_to, b.traced_to))
    return false;
  const NameSet earlier_levels = risk_levels(a);
  const NameSet later_levels = risk_levels(b);
  if (!std::includes(earlier_levels.begin(), earlier_levels.end(), later_levels.begin(),
                     later_levels.end()))
    return false;
  if (!window_covers(a.calls_in_window, b.calls_in_window)) return false;
  // A session that lacks every one of `later`'s names lacks each of `earlier`'s too.
  const NameSet earlier_trust = required_trust(earlier);
  const NameSet later_trust = required_trust(later);
  if (earlier_trust.empty()) return true;
  return !later_trust.empty() && std::includes(later_trust.begin(), later_trust.end(),
                                               earlier_trust.begin(), earlier_trust.end());
}

}  // namespace mobrel::cli
