// The names of the engine's vocabularies (risk levels, trust levels, outcomes) and how texts
// are read as them: every front end (policies, host JSON, the command line, the Python
// package's tests) takes its names from here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "mobrel/graph/event_record.h"
#include "mobrel/verdict.h"

namespace mobrel {

// How much harm a tool can do, as the host declares it.
enum class RiskLevel : std::uint8_t { Low = 0, Medium = 1, High = 2, Critical = 3 };

// "low", "medium", "high" or "critical"; empty for a value outside the enumeration.
std::string_view risk_name(RiskLevel level);
// The level named "low", "high" or "critical", in any ASCII letter case; medium for every
// other text (the lenient reading of host tool definitions).
RiskLevel risk_from_name(std::string_view name);
// The level with exactly that name, in lower case; nothing for any other text.
std::optional<RiskLevel> risk_named(std::string_view name);

// "system", "operator", "user", "external" or "unknown"; empty for a value outside the
// enumeration.
std::string_view trust_name(TrustLevel level);
// The level with exactly that name, in lower case; nothing for any other text.
std::optional<TrustLevel> trust_named(std::string_view name);

// "allow", "deny" or "escalate"; empty for a value outside the enumeration.
std::string_view outcome_name(Outcome outcome);
// The outcome with exactly that name; nothing for any other text.
std::optional<Outcome> outcome_named(std::string_view name);

}  // namespace mobrel
