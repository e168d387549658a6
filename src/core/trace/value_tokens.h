// The pieces of a text that argument provenance matches: maximal runs of piece characters,
// trimmed, folded to lower case, and kept only when significant. The rules are stated in
// mobrel/trace/provenance.h, where the index that uses them is declared.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mobrel/trace/provenance.h"

namespace mobrel::detail {

inline constexpr std::size_t kMinWordBytes = ProvenanceIndex::kMinWordBytes;
inline constexpr std::size_t kMaxPieceBytes = ProvenanceIndex::kMaxPieceBytes;

// Byte classes: bit 0 a piece character, bit 1 a trimmable one (`. - _ @ +`), bit 2 an
// ASCII digit, bit 3 an ASCII letter.
inline constexpr std::uint8_t kPieceByte = 1;
inline constexpr std::uint8_t kTrimByte = 2;
inline constexpr std::uint8_t kDigitByte = 4;
inline constexpr std::uint8_t kLetterByte = 8;

inline constexpr std::array<std::uint8_t, 256> kPieceClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int b = 0x80; b < 0x100; ++b) classes[b] = kPieceByte;
  for (int b = '0'; b <= '9'; ++b) classes[b] = kPieceByte | kDigitByte;
  for (int b = 'a'; b <= 'z'; ++b) classes[b] = classes[b - 'a' + 'A'] = kPieceByte | kLetterByte;
  for (unsigned char b : std::string_view(".-_@+")) classes[b] = kPieceByte | kTrimByte;
  return classes;
}();

inline bool is_piece_byte(std::uint8_t b) { return (kPieceClasses[b] & kPieceByte) != 0; }
inline bool is_trim_byte(std::uint8_t b) { return (kPieceClasses[b] & kTrimByte) != 0; }

// ASCII letters folded to lower case; every other byte as it is.
inline char fold_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Whether a trimmed piece (no leading or trailing trimmable byte) is significant. Case does
// not matter, so the piece may be folded or not.
bool is_significant_piece(std::string_view piece);

// Calls `visit(std::string_view piece, std::size_t offset, std::size_t length)` for every
// significant piece of `text`, in order and with repeats, until it returns false: `piece` is
// the folded piece (valid until the next call, held in `scratch`), `offset` and `length`
// where it lies in `text`. One pass over the text; pieces longer than kMaxPieceBytes are
// skipped without a copy.
template <typename Visit>
void for_each_significant_piece(std::string_view text, std::string& scratch, Visit&& visit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    if (!is_piece_byte(bytes[i])) {
      ++i;
      continue;
    }
    std::size_t begin = i;
    while (i < size && is_piece_byte(bytes[i])) ++i;
    std::size_t end = i;
    while (begin < end && is_trim_byte(bytes[begin])) ++begin;
    while (end > begin && is_trim_byte(bytes[end - 1])) --end;
    const std::size_t length = end - begin;
    if (length < 4 || length > kMaxPieceBytes) continue;
    const std::string_view piece = text.substr(begin, length);
    if (!is_significant_piece(piece)) continue;
    scratch.resize(length);
    for (std::size_t k = 0; k < length; ++k) scratch[k] = fold_byte(piece[k]);
    if (!visit(std::string_view(scratch), begin, length)) return;
  }
}

}  // namespace mobrel::detail
