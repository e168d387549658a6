// What the conditions of a policy rule mean, in one place for the evaluator, which tests
// them on calls, and for the analysis of rules, which reasons about them.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "mobrel/graph/event_record.h"
#include "mobrel/policy/types.h"

namespace mobrel::detail {

inline constexpr std::array<RiskLevel, 4> kRiskLevels = {RiskLevel::Low, RiskLevel::Medium,
                                                         RiskLevel::High, RiskLevel::Critical};
inline constexpr std::array<TrustLevel, 5> kTrustLevels = {TrustLevel::System, TrustLevel::Operator,
                                                           TrustLevel::User, TrustLevel::External,
                                                           TrustLevel::Unknown};

// Whether a `risk` condition lets a tool with the risk named `risk` through: the names are
// compared exactly, and a level without a name matches nothing, not even "".
bool risk_matches(const RiskCondition& condition, std::string_view risk);

// Whether `session_has_input_from` names content of the trust level, compared exactly.
bool names_trust(const std::vector<std::string>& names, TrustLevel trust);

}  // namespace mobrel::detail
