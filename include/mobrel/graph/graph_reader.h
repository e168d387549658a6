// Reading the graph format back: each line into the fields of its record, as written by
// graph_writer.h, with the number of the line it came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mobrel/graph/event_record.h"

namespace mobrel {

// A record as its line gives it. Inputs stay in their compact form: 0..inputs_run-1 followed
// by `inputs`. The payload's texts are held by the pool the line was read with.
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

// A record with the number of its line, counted from 1.
struct NumberedLine {
  GraphLine record;
  std::size_t line = 0;
};

// A line that is not a record.
struct MalformedLine {
  std::size_t line = 0;  // counted from 1
  std::string message;
};

// Yields the records of a stream one line at a time, in file order.
class GraphReader {
 public:
  // The payloads' texts are interned in `texts`, which must outlive the records read.
  GraphReader(std::istream& in, TextPool& texts) : in_(in), texts_(texts) {}

  // The next line's record; nothing at the end of the input, or from a malformed line on
  // (fault() then names it).
  std::optional<NumberedLine> next();
  const std::optional<MalformedLine>& fault() const { return fault_; }

 private:
  std::istream& in_;
  TextPool& texts_;
  std::string text_;
  std::size_t number_ = 0;
  std::optional<MalformedLine> fault_;
};

}  // namespace mobrel
