// Reasoning about when a policy rule can decide a call, from the rule model alone and by
// the evaluator's own meaning of each condition.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "mobrel/policy/types.h"

namespace mobrel::cli {

// The names a tool's risk and a content's trust carry, compared exactly by the evaluator.
inline constexpr std::array<std::string_view, 4> kRiskNames = {"low", "medium", "high", "critical"};
inline constexpr std::array<std::string_view, 5> kTrustNames = {"system", "operator", "user",
                                                                "external", "unknown"};

// Why the rule can never fire, or nothing when it can: a condition that never holds.
std::optional<std::string> never_fires_reason(const PolicyRule& rule);

// True when the rule tests nothing about a call (agent_id is not tested), so that it
// decides every call of a registered tool that reaches it.
bool has_no_condition(const PolicyRule& rule);

// True when every call that `later` fires on makes `earlier` fire as well, so that
// `earlier`, tried first, always decides before `later`. Both must be able to fire.
bool covers(const PolicyRule& earlier, const PolicyRule& later);

}  // namespace mobrel::cli
