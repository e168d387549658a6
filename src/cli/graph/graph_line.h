// Reading one line of a graph export back into the fields of its record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mobrel/graph/event_record.h"

namespace mobrel::cli {

// A record as its export line gives it. Inputs stay in their compact form: 0..inputs_run-1
// followed by `inputs`. The payload's texts are held by the pool the line was read with.
struct GraphLine {
  EventId id = 0;
  std::uint64_t timestamp_ms = 0;
  std::uint32_t version = 0;
  std::uint64_t inputs_run = 0;
  std::vector<EventId> inputs;
  EventPayload payload;
  Digest integrity{};
};

// The record, or why the line is not one: not JSON, a missing, surplus or mistyped member,
// a number out of range, a digest that is not 64 lower-case hex digits. The payload's texts
// are interned in `texts`.
std::variant<GraphLine, std::string> parse_graph_line(std::string_view line, TextPool& texts);

}  // namespace mobrel::cli
