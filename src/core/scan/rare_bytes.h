// Which byte of each prefix the one-pass scans test first: the least common in text, so that
// a candidate run of ordinary words or identifiers fails on its first test.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scan/byte_classes.h"
#include "scan/pattern_table.h"

namespace mobrel::detail {

// How common a prefix character is in text, least first: separators, then upper-case
// letters, lower-case letters, and hex digits.
constexpr int commonness(char c) {
  const auto b = static_cast<std::uint8_t>(c);
  if (!in_class(b, kAlnum)) return 0;
  if (in_class(b, kHex)) return 3;
  return in_class(b, kUpperOrDigit) ? 1 : 2;
}

// The positions of `word`'s N characters, least common first; of equals, the later first
// (nearer the body, so nearer the candidate).
template <std::size_t N>
constexpr std::array<std::size_t, N> rarest_first(std::string_view word) {
  std::array<std::size_t, N> order{};
  for (std::size_t i = 0; i < N; ++i) {
    // Insertion, stable: positions come in from the last.
    std::size_t j = i;
    for (; j > 0 && commonness(word[order[j - 1]]) > commonness(word[N - 1 - i]); --j) {
      order[j] = order[j - 1];
    }
    order[j] = N - 1 - i;
  }
  return order;
}

// The rarest character of a prefix (or the token's marker), and how far before the end of
// the shortest match it stands.
struct RareByte {
  char c;
  int back;
};

constexpr RareByte rare_byte_of(std::string_view prefix, std::size_t body) {
  // rarest_first needs the length as a constant; every prefix here has at most 4.
  std::array<char, 4> padded{};
  for (std::size_t i = 0; i < prefix.size() && i < 4; ++i) padded[i] = prefix[i];
  std::size_t best = prefix.size() - 1;
  for (std::size_t i = prefix.size(); i-- > 0;) {
    if (commonness(padded[i]) < commonness(padded[best])) best = i;
  }
  return {padded[best], static_cast<int>(body + prefix.size() - 1 - best)};
}

// The three keys' rare bytes, in the order sk, AWS, gh; and the token's.
inline constexpr std::array<RareByte, 3> kKeyRareBytes = {
    rare_byte_of(kSk.prefix, kSk.min_count),
    rare_byte_of(kAws.prefix, kAws.min_count),
    rare_byte_of(kGh.prefix, kGh.min_count),
};
inline constexpr RareByte kMarkerRareByte = rare_byte_of(kToken.marker, kToken.min_first);
static_assert(kSk.prefix.size() <= 4 && kAws.prefix.size() <= 4 && kGh.prefix.size() <= 4 &&
              kToken.marker.size() <= 4);
static_assert(kKeyRareBytes[0].c == kSk.prefix[rarest_first<kSk.prefix.size()>(kSk.prefix)[0]]);
static_assert(kKeyRareBytes[1].c == kAws.prefix[rarest_first<kAws.prefix.size()>(kAws.prefix)[0]]);
static_assert(kKeyRareBytes[2].c == kGh.prefix[rarest_first<kGh.prefix.size()>(kGh.prefix)[0]]);
static_assert(kMarkerRareByte.c ==
              kToken.marker[rarest_first<kToken.marker.size()>(kToken.marker)[0]]);

constexpr bool is_key_rare_byte(unsigned c) {
  for (const RareByte& rare : kKeyRareBytes) {
    if (static_cast<unsigned char>(rare.c) == c) return true;
  }
  return false;
}

}  // namespace mobrel::detail
