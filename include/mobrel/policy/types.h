// The policy model: rules as read from YAML policy documents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mobrel/policy/arguments.h"
#include "mobrel/verdict.h"
#include "mobrel/vocabulary.h"
#include "mobrel/yaml/value.h"

namespace mobrel {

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
  // Tests on the call's own arguments, by path.
  std::optional<std::vector<ArgumentCondition>> arguments;
  // Labels whose content some argument value came from, unvouched by the user.
  std::optional<std::vector<std::string>> argument_from;
};

struct RequiresConditions {
  std::optional<std::vector<std::string>> session_has_input_from;
  // Trust names whose approval of a call lifts the rule, written as one text or a list;
  // checked only in engines made with the `approval_from` option (engine_options.h).
  std::optional<std::vector<std::string>> approval_from;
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
