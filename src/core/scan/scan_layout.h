// Lengths and offsets every one-pass kernel of the content scan derives from the pattern
// table, with the shapes their arithmetic relies on checked at compile time. Plain constants,
// compiled without any target options in each kernel.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "scan/byte_classes.h"
#include "scan/pattern_table.h"

namespace mobrel::detail {

constexpr int kHexRun = static_cast<int>(kLongHex.min_count);
constexpr int kAwsBody = static_cast<int>(kAws.min_count);
constexpr int kGhBody = static_cast<int>(kGh.min_count);
// "sk-" keys and token first segments share one vector of runs, one length back.
constexpr int kKeyBody = static_cast<int>(kSk.min_count);
static_assert(kToken.min_first == kSk.min_count);

// Every pattern but the hyphenated number lies in a run of at least this many base64url
// bytes: its prefix and body.
constexpr int kShortestRun =
    static_cast<int>(std::min({kSk.min_length(), kAws.min_length(), kGh.min_length(),
                               kLongHex.min_length(), kToken.marker.size() + kToken.min_first}));
static_assert(kShortestRun > 16 && kShortestRun <= 32);
// The longest run of base64url bytes every block computes.
constexpr int kLongestLevel = 16;
static_assert(kShortestRun >= kLongestLevel);
static_assert(kLongHex.prefix.empty());
// The alphanumeric run every key holds: its body and the prefix's alphanumeric characters
// just before it.
constexpr int kKeyRun = [] {
  std::size_t shortest = 64;
  for (const PrefixedRunSpec& key : {kSk, kAws, kGh}) {
    std::size_t tail = 0;
    while (tail < key.prefix.size() &&
           in_class(static_cast<std::uint8_t>(key.prefix[key.prefix.size() - 1 - tail]), kAlnum)) {
      ++tail;
    }
    shortest = std::min(shortest, key.min_count + tail);
  }
  return static_cast<int>(shortest);
}();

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
constexpr std::array<int, 3> kSsnGroupSizes = {static_cast<int>(kPatterns.ssn.group_sizes[0]),
                                               static_cast<int>(kPatterns.ssn.group_sizes[1]),
                                               static_cast<int>(kPatterns.ssn.group_sizes[2])};
constexpr int kSecondHyphenBack = kSsnGroupSizes[2] + 1;
constexpr int kFirstHyphenBack = kSecondHyphenBack + kSsnGroupSizes[1] + 1;
constexpr int kFirstDigitBack = kFirstHyphenBack + kSsnGroupSizes[0];
constexpr int kOpeningEdgeBack = kFirstDigitBack + 1;
static_assert(kOpeningEdgeBack < 64);

}  // namespace mobrel::detail
