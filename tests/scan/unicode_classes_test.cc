#include "scan/unicode_classes.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdint>

namespace mobrel::detail {
namespace {

// The ASCII shortcuts against the Unicode definitions they stand for.
TEST(UnicodeClasses, AsciiAgreesWithTheUnicodeProperties) {
  for (char32_t c = 0; c < 0x80; ++c) {
    const auto u = static_cast<UChar32>(c);
    const bool word = u_hasBinaryProperty(u, UCHAR_ALPHABETIC) ||
                      u_hasBinaryProperty(u, UCHAR_JOIN_CONTROL) ||
                      (U_GET_GC_MASK(u) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
    EXPECT_EQ(is_word_char(c), word) << static_cast<int>(c);
    EXPECT_EQ(is_decimal_digit(c), u_charType(u) == U_DECIMAL_DIGIT_NUMBER) << static_cast<int>(c);
  }
}

TEST(UnicodeClasses, WordCharactersAndDigitsBeyondAscii) {
  struct Row {
    char32_t c;
    bool word;
    bool digit;
  };
  const Row rows[] = {
      {0x00E9, true, false},   // é, a letter
      {0x4E2D, true, false},   // 中, an ideograph (Alphabetic)
      {0x0301, true, false},   // combining acute accent (Mn)
      {0x0903, true, false},   // Devanagari visarga (Mc)
      {0x20DD, true, false},   // combining enclosing circle (Me)
      {0x200C, true, false},   // zero width non-joiner (Join_Control)
      {0x200D, true, false},   // zero width joiner
      {0x203F, true, false},   // undertie (Pc)
      {0x0661, true, true},    // Arabic-Indic one
      {0xFF19, true, true},    // full-width nine
      {0x1D7CE, true, true},   // mathematical bold zero
      {0x00B2, false, false},  // superscript two (No)
      {0x2162, true, false},   // Roman numeral three: Nl, but Alphabetic
      {0x00A0, false, false},  // no-break space
      {0x2014, false, false},  // em dash
      {0xFFFD, false, false},  // what an ill-formed byte becomes
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_word_char(row.c), row.word) << std::hex << static_cast<std::uint32_t>(row.c);
    EXPECT_EQ(is_decimal_digit(row.c), row.digit) << std::hex << static_cast<std::uint32_t>(row.c);
  }
}

}  // namespace
}  // namespace mobrel::detail
