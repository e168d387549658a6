// Reading JSON from host buffers, over Boost.JSON.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/limits.h"

namespace mobrel::json {

// Parses the text as exactly one JSON value with optional surrounding whitespace (space,
// tab, line feed, carriage return). Strict RFC 8259: no comments, no trailing commas,
// valid UTF-8 only. A member name that occurs twice keeps its later value. Nothing when
// the text is not such a document or nests deeper than `max_depth`.
std::optional<boost::json::value> parse_document(std::string_view text,
                                                 std::size_t max_depth = detail::kMaxJsonDepth);

}  // namespace mobrel::json

namespace mobrel::json {

// The member names of the top-level object, escapes decoded, in document order with repeats
// kept; empty when the text is not one JSON document as `parse_document` reads it, or is
// one that is not an object. Reads the text without building a document.
std::vector<std::string> top_level_keys(std::string_view text,
                                        std::size_t max_depth = detail::kMaxJsonDepth);

// A top-level member's value, as far as rules that test parameters read it: a scalar, or
// Other for null, an array or an object.
struct ScalarValue {
  enum class Kind : std::uint8_t { Other, Bool, Int64, Uint64, Double, String };
  Kind kind = Kind::Other;
  bool boolean = false;
  std::int64_t int64 = 0;
  std::uint64_t uint64 = 0;
  double number = 0;
  std::string text;  // a string's decoded bytes, or the written form of a Double
};

// The same names without copies where possible: a name written without escapes is a view
// into `text`, any other is decoded into `decoded` (both cleared first) and viewed there.
// The views last while `text` and `decoded` stay unchanged. Returns whether the text is a
// JSON object; when it is not, `keys` is left empty.
bool top_level_key_views(std::string_view text, std::vector<std::string_view>& keys,
                         std::string& decoded, std::size_t max_depth = detail::kMaxJsonDepth);

// top_level_key_views, reading in the same pass each member's value into `values`: one per
// name, in the same order (cleared first, and left empty when the text is not an object).
bool top_level_members(std::string_view text, std::vector<std::string_view>& keys,
                       std::string& decoded, std::vector<ScalarValue>& values,
                       std::size_t max_depth = detail::kMaxJsonDepth);

}  // namespace mobrel::json
