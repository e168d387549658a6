/*
 * Tests a rule's risk condition against a tool's risk name, and a list of trust names against one
 * trust level, both by exact comparison.
 */
#include "policy/conditions.h"

#include <algorithm>
#include <variant>

namespace mobrel::detail {

bool risk_matches(const RiskCondition& condition, std::string_view risk) {
  if (risk.empty()) return false;
  // The names hold either one name, compared directly, or a list searched for an equal entry.
  if (const auto* single = std::get_if<RiskCondition::Single>(&condition.names))
    return *single == risk;
  const auto& list = std::get<RiskCondition::List>(condition.names);
  return std::find(list.begin(), list.end(), risk) != list.end();
}

bool names_trust(const std::vector<std::string>& names, TrustLevel trust) {
  const std::string_view name = trust_name(trust);
  return !name.empty() && std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace mobrel::detail
