// Reading UTF-8 that may be ill-formed: the one decoder behind host-text validation, the
// content scan's Unicode classes and the quoting of texts in messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace mobrel::detail {

// What a lossy decoder delivers for a byte that is not part of a well-formed sequence.
inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedChar {
  char32_t code_point;  // kReplacementChar where !well_formed
  std::size_t size;     // bytes taken from the text: 1 to 4, and 1 where !well_formed
  bool well_formed;
};

// The character that starts at `pos` (< text.size()). Well-formed means the shortest form
// of a scalar value: no overlong forms, no surrogates, nothing above U+10FFFF, no
// truncated sequence. Any other byte is taken alone, so decoding resumes at the next byte.
DecodedChar decode_utf8_at(std::span<const std::uint8_t> text, std::size_t pos);

// The character that ends just before `end` (0 < end <= text.size()), as forward decoding
// from the start of the text would see it.
DecodedChar decode_utf8_before(std::span<const std::uint8_t> text, std::size_t end);

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::span<const std::uint8_t> text);

}  // namespace mobrel::detail
