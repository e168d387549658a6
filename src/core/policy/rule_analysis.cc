#include "mobrel/policy/rule_analysis.h"

#include <array>
#include <optional>
#include <string>

#include "policy/conditions.h"

namespace mobrel {
namespace {

// Sets of risk or trust levels, one bit per level's value.
using LevelSet = std::uint32_t;

template <typename Level>
constexpr LevelSet bit(Level level) {
  return LevelSet{1} << static_cast<unsigned>(level);
}

// The risk levels whose tools the rule's `risk` lets through; every level without one.
LevelSet risk_levels(const WhenConditions& when) {
  LevelSet levels = 0;
  for (RiskLevel level : detail::kRiskLevels)
    if (!when.risk || detail::risk_matches(*when.risk, risk_name(level))) levels |= bit(level);
  return levels;
}

bool approval_from_enforced(const PolicyRule& rule, ApprovalFromUse use) {
  return use == ApprovalFromUse::Enforced && rule.requires_ && rule.requires_->approval_from;
}

// Those who approve: trust user and operator.
constexpr std::array<TrustLevel, 2> kApprovers = {TrustLevel::User, TrustLevel::Operator};

LevelSet lifting_trust(const PolicyRule& rule, ApprovalFromUse use) {
  if (rule.action != PolicyAction::Escalate) return 0;
  LevelSet levels = 0;
  for (TrustLevel trust : kApprovers)
    if (!approval_from_enforced(rule, use) ||
        detail::names_trust(*rule.requires_->approval_from, trust))
      levels |= bit(trust);
  return levels;
}

// The trust levels whose content, once in the session, stops the rule's `requires` from
// holding. Empty when it always holds: no clause, a list naming no trust level, or an
// enforced approval_from beside it.
LevelSet blocking_trust(const PolicyRule& rule, ApprovalFromUse use) {
  if (!rule.requires_ || !rule.requires_->session_has_input_from) return 0;
  if (approval_from_enforced(rule, use)) return 0;
  LevelSet levels = 0;
  for (TrustLevel trust : detail::kTrustLevels)
    if (detail::names_trust(*rule.requires_->session_has_input_from, trust)) levels |= bit(trust);
  return levels;
}

bool includes(LevelSet outer, LevelSet inner) { return (inner & ~outer) == 0; }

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

template <typename Level, std::size_t N>
std::array<std::string_view, N> names_of(const std::array<Level, N>& levels,
                                         std::string_view (*name)(Level)) {
  std::array<std::string_view, N> names;
  for (std::size_t i = 0; i < N; ++i) names[i] = name(levels[i]);
  return names;
}

bool states_argument_tests(const std::vector<ArgumentCondition>& conditions) {
  for (const ArgumentCondition& condition : conditions)
    if (!condition.tests.empty()) return true;
  return false;
}

}  // namespace

std::span<const std::string_view> risk_level_names() {
  static const auto kNames = names_of(detail::kRiskLevels, risk_name);
  return kNames;
}

std::span<const std::string_view> trust_level_names() {
  static const auto kNames = names_of(detail::kTrustLevels, trust_name);
  return kNames;
}

std::vector<TrustLevel> lifted_by(const PolicyRule& rule, ApprovalFromUse approval_from) {
  std::vector<TrustLevel> out;
  const LevelSet levels = lifting_trust(rule, approval_from);
  for (TrustLevel trust : kApprovers)
    if (levels & bit(trust)) out.push_back(trust);
  return out;
}

std::vector<StatedCondition> stated_conditions(const PolicyRule& rule,
                                               ApprovalFromUse approval_from) {
  std::vector<StatedCondition> out;
  auto state = [&](PolicyRecord record, std::string_view key, ConditionUse use) {
    out.push_back(StatedCondition{record, key, use});
  };
  const WhenConditions& when = rule.when;
  constexpr PolicyRecord kWhen = PolicyRecord::When;
  if (when.tool) state(kWhen, "tool", ConditionUse::Tested);
  if (when.category) state(kWhen, "category", ConditionUse::Tested);
  if (when.traced_to) state(kWhen, "traced_to", ConditionUse::Tested);
  if (when.risk) {
    state(kWhen, "risk", risk_levels(when) == 0 ? ConditionUse::NeverHolds : ConditionUse::Tested);
  }
  if (when.agent_id) state(kWhen, "agent_id", ConditionUse::Unchecked);
  if (when.calls_in_window) state(kWhen, "calls_in_window", ConditionUse::Tested);
  // No agent failures are recorded, so a count of them never exceeds any limit.
  if (when.agent_failures_in_window)
    state(kWhen, "agent_failures_in_window", ConditionUse::NeverHolds);
  // Paths without a test name nothing that can fail.
  if (when.arguments)
    state(
        kWhen, "arguments",
        states_argument_tests(*when.arguments) ? ConditionUse::Tested : ConditionUse::AlwaysHolds);
  // No argument can come from content of no label.
  if (when.argument_from)
    state(kWhen, "argument_from",
          when.argument_from->empty() ? ConditionUse::NeverHolds : ConditionUse::Tested);
  if (const std::optional<RequiresConditions>& requires_clause = rule.requires_) {
    const bool enforced = approval_from_enforced(rule, approval_from);
    if (requires_clause->session_has_input_from) {
      state(PolicyRecord::Requires, "session_has_input_from",
            enforced                                   ? ConditionUse::Unchecked
            : blocking_trust(rule, approval_from) == 0 ? ConditionUse::AlwaysHolds
                                                       : ConditionUse::Tested);
    } else if (!enforced) {
      state(PolicyRecord::Rule, "requires", ConditionUse::NeverHolds);
    }
    if (requires_clause->approval_from)
      state(PolicyRecord::Requires, "approval_from",
            !enforced                                 ? ConditionUse::Unchecked
            : lifting_trust(rule, approval_from) == 0 ? ConditionUse::AlwaysHolds
                                                      : ConditionUse::Tested);
  }
  return out;
}

bool can_fire(const PolicyRule& rule, ApprovalFromUse approval_from) {
  for (const StatedCondition& condition : stated_conditions(rule, approval_from))
    if (condition.use == ConditionUse::NeverHolds) return false;
  return true;
}

bool tests_nothing(const PolicyRule& rule, ApprovalFromUse approval_from) {
  for (const StatedCondition& condition : stated_conditions(rule, approval_from))
    if (condition.use == ConditionUse::Tested || condition.use == ConditionUse::NeverHolds)
      return false;
  return true;
}

bool fires_whenever(const PolicyRule& earlier, const PolicyRule& later,
                    ApprovalFromUse approval_from) {
  // Judged again under an approval that lifts `earlier`, a call meets `later` next: a deny
  // or halt decides it (an escalation found then is not taken, so an escalate rule does not).
  if (lifting_trust(earlier, approval_from) != 0 && later.action != PolicyAction::Escalate)
    return false;
  const WhenConditions& a = earlier.when;
  const WhenConditions& b = later.when;
  // What an earlier rule asks of arguments is not compared with a later rule's: it may fail
  // where the later one holds.
  if ((a.arguments && states_argument_tests(*a.arguments)) || a.argument_from) return false;
  if (!same_or_absent(a.tool, b.tool) || !same_or_absent(a.category, b.category) ||
      !same_or_absent(a.traced_to, b.traced_to))
    return false;
  if (!includes(risk_levels(a), risk_levels(b))) return false;
  if (!window_covers(a.calls_in_window, b.calls_in_window)) return false;
  // A session that lacks every one of `later`'s names lacks each of `earlier`'s too.
  const LevelSet earlier_trust = blocking_trust(earlier, approval_from);
  const LevelSet later_trust = blocking_trust(later, approval_from);
  if (earlier_trust == 0) return true;
  return later_trust != 0 && includes(later_trust, earlier_trust);
}

}  // namespace mobrel
