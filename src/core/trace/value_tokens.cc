#include "trace/value_tokens.h"

namespace mobrel::detail {

bool is_significant_piece(std::string_view piece) {
  const std::size_t length = piece.size();
  if (length >= kMinWordBytes) return true;
  if (length < 4) return false;  // the shortest host name or address has four bytes
  bool digit = false;
  std::size_t first_at = std::string_view::npos;
  std::size_t last_dot = std::string_view::npos;
  for (std::size_t i = 0; i < length; ++i) {
    const auto b = static_cast<std::uint8_t>(piece[i]);
    if (kPieceClasses[b] & kDigitByte) digit = true;
    if (b == '@' && first_at == std::string_view::npos) first_at = i;
    if (b == '.') last_dot = i;
  }
  if (digit && length >= 6) return true;
  if (last_dot == std::string_view::npos) return false;
  // An address: some byte before an `@` (a trimmed piece never starts with one), a dot after.
  if (first_at != std::string_view::npos && first_at < last_dot) return true;
  // A host or file name: the last label is two or more ASCII letters.
  const std::size_t label = length - last_dot - 1;
  if (label < 2) return false;
  for (std::size_t i = last_dot + 1; i < length; ++i)
    if (!(kPieceClasses[static_cast<std::uint8_t>(piece[i])] & kLetterByte)) return false;
  return true;
}

}  // namespace mobrel::detail
