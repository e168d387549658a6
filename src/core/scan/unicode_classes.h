// The Unicode classes the patterns use: decimal digits (`\d`) and word characters (`\b`).
// Characters are read with the decoder of util/utf8.h, whose replacement for an ill-formed
// byte is neither a word character nor a digit.
#pragma once

namespace mobrel::detail {

// General category Nd, in any script.
bool is_decimal_digit(char32_t c);

// Alphabetic, a mark (Mn, Mc, Me), a decimal digit (Nd), connector punctuation (Pc) or a
// join control.
bool is_word_char(char32_t c);

}  // namespace mobrel::detail
