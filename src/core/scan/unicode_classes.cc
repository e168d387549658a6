/*
 * Classifies code points as decimal digits or word characters: ASCII by direct range tests,
 * everything from 0x80 up through ICU's character properties.
 */
#include "scan/unicode_classes.h"

#include <unicode/uchar.h>

namespace mobrel::detail {
namespace {

bool is_ascii_word(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

}  // namespace

bool is_decimal_digit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_word_char(char32_t c) {
  if (c < 0x80) return is_ascii_word(c);
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || u_hasBinaryProperty(u, UCHAR_JOIN_CONTROL)) {
    return true;
  }
  // The general category comes back as a one-bit mask, so a single AND tests marks, Nd digits and
  // connector punctuation together.
  return (U_GET_GC_MASK(u) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

}  // namespace mobrel::detail
