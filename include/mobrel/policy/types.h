// The policy model: rules as read from YAML policy documents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mobrel/verdict.h"
#include "mobrel/yaml/value.h"

namespace mobrel {

// How much harm a tool can do, as the host declares it.
enum class RiskLevel : std::uint8_t { Low = 0, Medium = 1, High = 2, Critical = 3 };

// "low", "medium", "high" or "critical"; empty for a value outside the enumeration.
std::string_view risk_name(RiskLevel level);
// The level named "low", "high" or "critical", in any ASCII letter case; medium for every
// other text.
RiskLevel risk_from_name(std::string_view name);

enum class TrustLevel : std::uint8_t;  // mobrel/graph/event_record.h

// "system", "operator", "user", "external" or "unknown"; empty for a value outside the
// enumeration.
std::string_view trust_name(TrustLevel level);

enum class PolicyAction : std::uint8_t { Deny = 0, Escalate = 1, Halt = 2 };

struct WindowCount {
  std::uint32_t count = 0;
  std::uint32_t window_minutes = 0;
};

// Either one risk name or a list of them; told apart by the YAML node's shape.
struct RiskCondition {
  using Single = std::string;
  using List = std::vector<std::string>;
  std::variant<Single, List> names;
};

struct WhenConditions {
  std::optional<std::string> tool;
  std::optional<std::string> category;
  std::optional<std::string> traced_to;
  std::optional<RiskCondition> risk;
  std::optional<std::string> agent_id;
  std::optional<WindowCount> calls_in_window;
  std::optional<WindowCount> agent_failures_in_window;
};

struct RequiresConditions {
  std::optional<std::vector<std::string>> session_has_input_from;
  std::optional<std::string> approval_from;
};

struct PolicyRule {
  std::string name;
  std::optional<std::string> description;
  WhenConditions when;
  PolicyAction action = PolicyAction::Deny;
  std::optional<std::string> severity;
  std::optional<std::string> message;
  std::optional<RequiresConditions> requires_;  // the YAML key is `requires`
  std::optional<YamlValue> params;
};

}  // namespace mobrel
