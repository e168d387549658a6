// Reading policy documents: YAML text to a list of rules, or a LoadError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mobrel/policy/positions.h"
#include "mobrel/policy/types.h"
#include "mobrel/yaml/error.h"

namespace mobrel {

// The failure of one load. `Parse` is the only variant any operation produces; `Io`
// exists for readers of policy text from outside sources, which this system has none of.
struct LoadError {
  enum class Variant : std::uint8_t { Parse, Io };
  Variant variant = Variant::Parse;
  YamlError yaml;              // Parse
  std::string io_description;  // Io: the system error's own description

  // The debug text form, e.g. Parse(Error("policies[0]: missing field `name`", line: 2,
  // column: 5)).
  std::string to_string() const;
};

using LoadResult = std::variant<std::vector<PolicyRule>, LoadError>;

// Reads one YAML stream holding one policy document. All or nothing. `positions`, when
// given, receives where the rules and keys were written; it is emptied when the load fails.
LoadResult parse_policy_yaml(std::string_view bytes, PolicyPositions* positions = nullptr);

}  // namespace mobrel
