// The layout the two fused vector kernels (AVX-512 and AVX2) share: run lengths, offsets
// and prefix stretches derived from the pattern table, with the shapes their arithmetic
// relies on checked at compile time, and the mask helpers both use. Plain integer code,
// compiled without any target options in either kernel.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "scan/byte_classes.h"
#include "scan/mask_bits.h"
#include "scan/pattern_table.h"

namespace mobrel::detail {

constexpr int kHexRun = static_cast<int>(kLongHex.min_count);
constexpr int kAwsBody = static_cast<int>(kAws.min_count);
constexpr int kGhBody = static_cast<int>(kGh.min_count);
// "sk-" keys and token first segments share one vector of runs, one length back.
constexpr int kKeyBody = static_cast<int>(kSk.min_count);
static_assert(kToken.min_first == kSk.min_count);

// Every pattern but the hyphenated number needs this many base64url bytes in a row, the
// longest run every block computes.
constexpr int kLongestLevel = 16;
static_assert(std::min({kSk.min_length(), kAws.min_length(), kGh.min_length(),
                        kToken.marker.size() + kToken.min_first, kLongHex.min_length()}) >=
              kLongestLevel);

// The class bit of a prefix's characters, moved by a 16-bit shift onto the bit of the body
// class, lets one vector test a run and its prefix. These are the characters used, each
// with a class of its own among the body classes it sits next to.
static_assert(in_class(static_cast<std::uint8_t>(kSk.prefix.back()), kHyphen) &&
              (kHyphen >> 4) == kAlnum);
static_assert(in_class(static_cast<std::uint8_t>(kToken.marker.back()), kUpperNonHex) &&
              (kUpperNonHex >> 2) == kBase64Url);
static_assert(in_class(static_cast<std::uint8_t>(kGh.prefix.back()), kUnderscore) &&
              (kUnderscore >> 5) == kAlnum);
static_assert((kUpperNonHex >> 4) == kUpperOrDigit);

// The longest stretch of the AWS prefix in kUpperNonHex ('K' and 'I' of "AKIA"): its length
// and how far its last character stands before the body.
struct Stretch {
  int length;
  int before_body;
};
constexpr Stretch kAwsRare = [] {
  Stretch best{0, 0};
  const int size = static_cast<int>(kAws.prefix.size());
  for (int end = 0, length = 0; end < size; ++end) {
    length = in_class(static_cast<std::uint8_t>(kAws.prefix[end]), kUpperNonHex) ? length + 1 : 0;
    if (length > best.length) best = {length, size - end};
  }
  return best;
}();
static_assert(kAwsRare.length > 0);

// A hyphenated number written in ASCII, by byte offsets back from its closing edge e (the
// byte after its last digit): its second and first hyphen, its first digit, and the byte
// before that.
constexpr std::array<int, 3> kGroups = {static_cast<int>(kPatterns.ssn.group_sizes[0]),
                                        static_cast<int>(kPatterns.ssn.group_sizes[1]),
                                        static_cast<int>(kPatterns.ssn.group_sizes[2])};
constexpr int kSecondHyphenBack = kGroups[2] + 1;
constexpr int kFirstHyphenBack = kSecondHyphenBack + kGroups[1] + 1;
constexpr int kFirstDigitBack = kFirstHyphenBack + kGroups[0];
constexpr int kOpeningEdgeBack = kFirstDigitBack + 1;
static_assert(kOpeningEdgeBack < 64);

// A mask of the current block with the previous block's, for looking back across the
// boundary between them.
struct MaskPair {
  Mask cur;
  Mask prev;

  template <int K>
  Mask back_by() const {
    return back<K>(cur, prev);
  }
};

// Bit e: a non-ASCII byte among bytes e - kOpeningEdgeBack to e, the span of an all-ASCII
// hyphenated number whose closing edge is at e. Each shift doubles the width covered; the
// last tops it up.
inline Mask near_non_ascii(Mask current, Mask previous) {
  if ((current | previous) == 0) return 0;
  unsigned __int128 bits = (static_cast<unsigned __int128>(current) << 64) | previous;
  constexpr int kSpan = kOpeningEdgeBack + 1;
  int width = 1;
  for (; width * 2 <= kSpan; width *= 2) bits |= bits << width;
  if (width < kSpan) bits |= bits << (kSpan - width);
  return static_cast<Mask>(bits >> 64);
}

}  // namespace mobrel::detail
