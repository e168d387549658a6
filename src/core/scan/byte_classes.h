// The class bits of every byte, one table shared by the one-pass kernels and built from the
// pattern table. Bytes from 0x80 up belong to no class.
#pragma once

#include <array>
#include <cstdint>

#include "scan/ascii_set.h"
#include "scan/pattern_table.h"

namespace mobrel::detail {

// The AVX-512 kernel moves bits onto one another with shifts, so their order matters there.
inline constexpr std::uint8_t kHex = 1;           // the long hex run's body
inline constexpr std::uint8_t kUpperOrDigit = 2;  // the AWS key's body
inline constexpr std::uint8_t kAlnum = 4;         // the bodies of the other two keys
inline constexpr std::uint8_t kBase64Url = 8;     // the compact token's body
inline constexpr std::uint8_t kDigit = 16;        // ASCII decimal digits
inline constexpr std::uint8_t kUpperNonHex = 32;  // in the AWS body but not hex
inline constexpr std::uint8_t kHyphen = 64;       // the hyphenated number's separator
inline constexpr std::uint8_t kUnderscore = 128;  // the word character beyond kAlnum

inline constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
  const AsciiSet hex(kPatterns.long_hex.body);
  const AsciiSet aws(kPatterns.api_key_aws.body);
  const AsciiSet key(kPatterns.api_key_sk.body);
  const AsciiSet token(kPatterns.jwt.body);
  const AsciiSet digit(kPatterns.ssn.ascii_digits);
  const AsciiSet word(kPatterns.ssn.ascii_word);
  std::array<std::uint8_t, 256> table{};
  for (unsigned c = 0; c < 128; ++c) {
    const auto b = static_cast<std::uint8_t>(c);
    std::uint8_t bits = 0;
    if (hex.contains(b)) bits |= kHex;
    if (aws.contains(b)) bits |= kUpperOrDigit;
    if (key.contains(b)) bits |= kAlnum;
    if (token.contains(b)) bits |= kBase64Url;
    if (digit.contains(b)) bits |= kDigit;
    if (aws.contains(b) && !hex.contains(b)) bits |= kUpperNonHex;
    if (c == static_cast<unsigned char>(kPatterns.ssn.separator)) bits |= kHyphen;
    if (word.contains(b) && !key.contains(b)) bits |= kUnderscore;
    table[c] = bits;
  }
  return table;
}();

constexpr bool in_class(std::uint8_t byte, std::uint8_t bits) {
  return (kByteClasses[byte] & bits) != 0;
}

// Every byte of class `inner` is of class `outer` too.
constexpr bool every_member_in(std::uint8_t inner, std::uint8_t outer) {
  for (unsigned c = 0; c < 256; ++c) {
    const auto b = static_cast<std::uint8_t>(c);
    if (in_class(b, inner) && !in_class(b, outer)) return false;
  }
  return true;
}

// What both kernels take for granted: the two keys with a-zA-Z0-9 bodies share one class;
// hex strings and AWS keys lie inside runs of it, and it inside the token body; the ASCII
// word class is kAlnum | kUnderscore.
static_assert(AsciiSet(kPatterns.api_key_sk.body) == AsciiSet(kPatterns.api_key_gh.body));
static_assert(every_member_in(kHex | kUpperOrDigit, kAlnum));
static_assert(every_member_in(kAlnum, kBase64Url));
static_assert(every_member_in(kDigit, kAlnum));
static_assert([] {
  const AsciiSet word(kPatterns.ssn.ascii_word);
  for (unsigned c = 0; c < 128; ++c) {
    const auto b = static_cast<std::uint8_t>(c);
    if (word.contains(b) != in_class(b, kAlnum | kUnderscore)) return false;
  }
  return true;
}());

}  // namespace mobrel::detail
