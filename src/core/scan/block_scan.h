// The block loop of the AVX2 and 64-bit-word kernels, which differ only in how they reduce
// 64 bytes to masks. Five of the six patterns lie inside runs of base64url characters,
// prefixes included: a key or a hex string holds a long run of [a-zA-Z0-9], and a compact
// token's first segment is a long run that ends at a full stop. The sixth has a hyphen with
// a digit on either side. From each block's masks the bytes where such a run reaches its
// length and the hyphens between digits follow by shifts, with the previous block's bits
// carried in; prose and markup leave them empty nearly everywhere, and FlaggedRuns
// examines the rest.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "scan/ascii_set.h"
#include "scan/byte_classes.h"
#include "scan/flagged_runs.h"
#include "scan/hyphenated_number.h"
#include "scan/mask_bits.h"
#include "scan/pattern_table.h"

namespace mobrel::detail {

// The classes of the bytes of one block.
struct BlockMasks {
  Mask base64url;      // the compact token's body
  Mask alnum;          // the keys' body
  Mask hyphens;        // the hyphenated number's separator
  Mask may_be_digits;  // ASCII digits, and bytes from 0x80 up
};

// The kernels build the masks with range compares on ASCII; the table's classes must be
// the ones those compares find.
static_assert([] {
  for (unsigned c = 0; c < 256; ++c) {
    const auto b = static_cast<std::uint8_t>(c);
    const bool digit = c >= '0' && c <= '9';
    const bool letter = c < 0x80 && (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    if (in_class(b, kAlnum) != (digit || letter) || in_class(b, kDigit) != digit ||
        in_class(b, kHyphen) != (c == '-') ||
        in_class(b, kBase64Url) != (digit || letter || c == '-' || c == '_')) {
      return false;
    }
  }
  return true;
}());

// The alnum run every key and long hex string holds: its body and the prefix's characters
// of that class just before it.
inline constexpr std::size_t kKeyRun = [] {
  std::size_t shortest = SIZE_MAX;
  const AsciiSet alnum(kPatterns.api_key_sk.body);
  for (const PrefixedRunSpec& key :
       {kPatterns.api_key_sk, kPatterns.api_key_aws, kPatterns.api_key_gh, kPatterns.long_hex}) {
    std::size_t tail = 0;
    while (tail < key.prefix.size() &&
           alnum.contains(static_cast<std::uint8_t>(key.prefix[key.prefix.size() - 1 - tail]))) {
      ++tail;
    }
    shortest = std::min(shortest, key.min_count + tail);
  }
  return shortest;
}();

// Token runs are flagged from this length on: a cheap level below the first segment's.
inline constexpr std::size_t kTokenRunLevel = 16;
static_assert(kTokenRunLevel <= kPatterns.jwt.marker.size() + kPatterns.jwt.min_first);

// Per byte, whether runs of 1, 2, 4 and 8 bytes of a class end there.
struct RunLevels {
  Mask one = 0;
  Mask two = 0;
  Mask four = 0;
  Mask eight = 0;

  RunLevels next(Mask bits) const {
    RunLevels cur;
    cur.one = bits;
    cur.two = cur.one & back<1>(cur.one, one);
    cur.four = cur.two & back<2>(cur.two, two);
    cur.eight = cur.four & back<4>(cur.four, four);
    return cur;
  }

  template <std::size_t P>
  Mask level() const {
    static_assert(P == 1 || P == 2 || P == 4 || P == 8);
    if constexpr (P == 1) return one;
    if constexpr (P == 2) return two;
    if constexpr (P == 4) return four;
    if constexpr (P == 8) return eight;
  }

  // Per byte, whether a run of N ends `Back` bytes before it: the levels, largest first,
  // laid end to end.
  template <std::size_t N, std::size_t Back = 0>
  Mask run(const RunLevels& prev) const {
    static_assert(N > 0 && Back + N <= 64);
    constexpr std::size_t P = std::min<std::size_t>(8, std::bit_floor(N));
    Mask piece;
    if constexpr (Back == 0) {
      piece = level<P>();
    } else {
      piece = back<static_cast<int>(Back)>(level<P>(), prev.level<P>());
    }
    if constexpr (N == P) {
      return piece;
    } else {
      return piece & run<N - P, Back + P>(prev);
    }
  }
};

// What a block passes on to the next: its masks, for runs and neighbours that cross the edge.
struct Carry {
  RunLevels base64url;
  RunLevels alnum;
  Mask may_be_digits = 0;
};

template <BlockMasks (*kMasks)(const std::uint8_t*)>
[[gnu::always_inline]] inline bool scan_blocks(std::span<const std::uint8_t> text,
                                               const HyphenatedNumber& ssn) {
  FlaggedRuns scanner(text, ssn);
  Carry prev;  // before the text: nothing, like NUL bytes
  auto block_matches = [&](std::size_t base, const std::uint8_t* block) {
    const BlockMasks masks = kMasks(block);
    const Carry cur{prev.base64url.next(masks.base64url), prev.alnum.next(masks.alnum),
                    masks.may_be_digits};
    // Keys and hex strings: their alnum run. Token first segments: long base64url runs that
    // end (the byte after the block's last may be one).
    const Mask keys = cur.alnum.run<kKeyRun>(prev.alnum);
    const Mask run_ends =
        cur.base64url.run<kTokenRunLevel>(prev.base64url) & ~(masks.base64url >> 1);
    // A hyphen with something that may be a digit on either side (the last byte's right
    // neighbour is in the next block).
    constexpr Mask kTopBit = Mask{1} << 63;
    const Mask hyphens = masks.hyphens & back<1>(cur.may_be_digits, prev.may_be_digits) &
                         ((cur.may_be_digits >> 1) | kTopBit);
    prev = cur;
    return (keys | run_ends | hyphens) != 0 && scanner.block_matches(base, keys, run_ends, hyphens);
  };
  const std::size_t whole = text.size() - text.size() % kBlockSize;
  for (std::size_t base = 0; base < whole; base += kBlockSize) {
    if (block_matches(base, text.data() + base)) return true;
  }
  if (whole == text.size()) return false;
  // The rest, padded with NUL bytes, which belong to no class.
  std::uint8_t tail[kBlockSize] = {};
  std::memcpy(tail, text.data() + whole, text.size() - whole);
  return block_matches(whole, tail);
}

}  // namespace mobrel::detail
