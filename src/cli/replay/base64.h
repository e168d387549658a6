// Standard base64 (RFC 4648, '+' and '/'), for binary content in session files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mobrel::cli {

// The decoded bytes, or nothing when the text is not base64: a character outside the
// alphabet, a length that leaves a single character over, misplaced padding, or padding
// bits that are not zero. Trailing '=' padding may be written or left out.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace mobrel::cli
