// The JSON the host passes in: ingest metadata and tool definitions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mobrel/engine.h"

namespace mobrel::host {

// Metadata: one JSON object whose members are all strings; nothing for anything else.
std::optional<Metadata> read_metadata(std::span<const std::uint8_t> bytes);

// A tool definition: "risk" and "category" string members of a JSON object, and "output":
// "external" for a tool whose output is third-party text; defaults (medium, no category,
// output not external) for whatever is missing or unreadable.
ToolEntry read_tool_definition(std::span<const std::uint8_t> bytes);

}  // namespace mobrel::host
