// What the operator declares about a server's tools (the `--tools` file):
//
//   tools:
//     send_email: {category: network_outbound, risk: high, output: external}
//
// Each member is optional. Declared members win over what the server's annotations say.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mobrel/vocabulary.h"

namespace mobrel::cli {

struct ToolDeclaration {
  std::optional<RiskLevel> risk;
  std::optional<std::string> category;  // free text, e.g. network_outbound
  std::optional<bool> output_external;  // `output: external` or `output: internal`
};

using ToolDeclarations = std::map<std::string, ToolDeclaration, std::less<>>;

// The declarations, or an error text naming the line.
std::variant<ToolDeclarations, std::string> parse_tool_config(std::string_view yaml);

}  // namespace mobrel::cli
