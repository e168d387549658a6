#include "util/utf8.h"

namespace mobrel::detail {
namespace {

constexpr DecodedChar kIllFormed{kReplacementChar, 1, false};

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

DecodedChar decode_utf8_at(std::span<const std::uint8_t> text, std::size_t pos) {
  const std::uint8_t lead = text[pos];
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length;
  char32_t code_point;
  std::uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return kIllFormed;
  }
  if (text.size() - pos < length || text[pos + 1] < low || text[pos + 1] > high) {
    return kIllFormed;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const std::uint8_t byte = text[pos + k];
    if (!is_continuation(byte)) return kIllFormed;
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  return {code_point, length, true};
}

DecodedChar decode_utf8_before(std::span<const std::uint8_t> text, std::size_t end) {
  // Forward decoding starts a new character at every byte that is not a continuation byte,
  // so the nearest such byte is the only place where a character ending at `end` can start.
  for (std::size_t size = 1; size <= 4 && size <= end; ++size) {
    if (is_continuation(text[end - size])) continue;
    const DecodedChar c = decode_utf8_at(text.first(end), end - size);
    if (c.size == size) return c;
    break;
  }
  return kIllFormed;
}

bool is_valid_utf8(std::span<const std::uint8_t> text) {
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] < 0x80) {
      ++i;
      continue;
    }
    const DecodedChar c = decode_utf8_at(text, i);
    if (!c.well_formed) return false;
    i += c.size;
  }
  return true;
}

}  // namespace mobrel::detail
