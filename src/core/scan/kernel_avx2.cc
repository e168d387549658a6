// The AVX2 kernel: the one-pass scan of mask_scan.h, each 32 bytes classified once by two
// table lookups (vpshufb), one on the low and one on the high half of each byte, whose
// results and-ed together give each byte eight group bits. Nearly every class the scan asks
// for is a set of groups, so its mask is a test of the kept group bytes and one vpmovmskb
// per 32 bytes; the masks every block needs (base64url bytes, hyphens) cost four
// instructions past the lookups. Cross-lane byte shifts, costly on AVX2, are never needed:
// runs and offsets are shifts of 64-bit masks.
#include "scan/kernels.h"

#if MOBREL_SCAN_X86_KERNELS

#include <immintrin.h>

// Everything mask_scan.h includes, ahead of the target region below.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "scan/byte_classes.h"
#include "scan/hyphenated_number.h"
#include "scan/mask_bits.h"
#include "scan/pattern_table.h"
#include "scan/rare_bytes.h"
#include "scan/scan_layout.h"

namespace mobrel::detail {
namespace {

// A group: the bytes whose high half is one of `highs` and low half one of `lows` (bit n of
// each set for the value n). Bit i of a byte's groups is set when it is in group i.
struct Group {
  std::uint16_t highs;
  std::uint16_t lows;
};

constexpr std::uint16_t nibbles(unsigned first, unsigned last) {
  std::uint16_t set = 0;
  for (unsigned n = first; n <= last; ++n) set |= static_cast<std::uint16_t>(1u << n);
  return set;
}

// Bit 7 holds the hyphen, so that the hyphen mask is the group bytes' high bits as they are.
// Upper and lower case share groups: bit 5 of the byte tells them apart.
constexpr std::array<Group, 8> kNibbleGroups = {{
    {nibbles(3, 3), nibbles(0, 9)},                   // 0: 0-9
    {nibbles(4, 4) | nibbles(6, 6), nibbles(1, 6)},   // 1: A-F a-f
    {nibbles(4, 4) | nibbles(6, 6), nibbles(7, 15)},  // 2: G-O g-o
    {nibbles(5, 5) | nibbles(7, 7), nibbles(0, 10)},  // 3: P-Z p-z
    {nibbles(5, 5), nibbles(15, 15)},                 // 4: _
    {nibbles(4, 4), nibbles(9, 9)},                   // 5: I
    {nibbles(4, 4), nibbles(0xA, 0xA)},               // 6: J
    {nibbles(2, 2), nibbles(0xD, 0xD)},               // 7: -
}};

// The two lookup tables: the groups each low (or high) half may belong to.
constexpr std::array<std::uint8_t, 16> group_table(bool high) {
  std::array<std::uint8_t, 16> table{};
  for (unsigned n = 0; n < 16; ++n) {
    for (unsigned g = 0; g < kNibbleGroups.size(); ++g) {
      if (((high ? kNibbleGroups[g].highs : kNibbleGroups[g].lows) >> n & 1) != 0) {
        table[n] |= static_cast<std::uint8_t>(1u << g);
      }
    }
  }
  return table;
}
constexpr std::array<std::uint8_t, 16> kLowTable = group_table(false);
constexpr std::array<std::uint8_t, 16> kHighTable = group_table(true);

// A byte's groups as the lookups find them: bytes from 0x80 up in none (vpshufb gives 0
// for an index with its high bit set).
constexpr std::uint8_t groups_of(unsigned c) {
  return c >= 0x80 ? 0 : kLowTable[c & 0xF] & kHighTable[c >> 4];
}

constexpr std::uint8_t kDigitGroups = 0x01;
constexpr std::uint8_t kHexGroups = 0x03;
constexpr std::uint8_t kAlnumGroups = 0x0F;
constexpr std::uint8_t kRareGroups = 0xB0;
constexpr std::uint8_t kMarkerGroups = 0x40;
constexpr std::uint8_t kHyphenGroups = 0x80;
constexpr std::uint8_t kLowerCaseBit = 0x20;

// Each class is exactly its groups, for every byte value; base64url is every group. Upper
// case letters and digits: alphanumeric bytes that are digits or have no lower-case bit.
static_assert([] {
  for (unsigned c = 0; c < 256; ++c) {
    const auto b = static_cast<std::uint8_t>(c);
    const std::uint8_t g = groups_of(c);
    const bool digit = (g & kDigitGroups) != 0;
    const bool upper_or_digit = (g & kAlnumGroups) != 0 && (digit || (c & kLowerCaseBit) == 0);
    if ((g != 0) != in_class(b, kBase64Url) || digit != in_class(b, kDigit) ||
        ((g & kHexGroups) != 0) != in_class(b, kHex) ||
        ((g & kAlnumGroups) != 0) != in_class(b, kAlnum) ||
        upper_or_digit != in_class(b, kUpperOrDigit) ||
        ((g & kHyphenGroups) != 0) != in_class(b, kHyphen) ||
        ((g & kRareGroups) != 0) != is_key_rare_byte(c) ||
        ((g & kMarkerGroups) != 0) != (b == static_cast<std::uint8_t>(kMarkerRareByte.c))) {
      return false;
    }
  }
  return true;
}());

// The bytes before the text, as the scan takes them.
constexpr std::array<std::uint8_t, 64> kNulBlock{};

// Everything below is compiled for AVX2 and runs only where dispatch.cc found it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

}  // namespace
}  // namespace mobrel::detail

// Inside the region, so that the scan's template is compiled for AVX2 with the classifier.
#include "scan/mask_scan.h"

namespace mobrel::detail {
namespace {

[[gnu::always_inline]] inline __m256i splat(std::uint8_t byte) {
  return _mm256_set1_epi8(static_cast<char>(byte));
}

[[gnu::always_inline]] inline __m256i load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

[[gnu::always_inline]] inline __m256i table(const std::array<std::uint8_t, 16>& t) {
  const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data()));
  return _mm256_broadcastsi128_si256(half);
}

// The high bits of two halves' bytes, as one mask.
[[gnu::always_inline]] inline Mask high_bits(__m256i lo, __m256i hi) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
         Mask{static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))} << 32;
}

[[gnu::always_inline]] inline __m256i groups_of(__m256i bytes) {
  const __m256i high_halves = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), splat(0x0F));
  return _mm256_and_si256(_mm256_shuffle_epi8(table(kLowTable), bytes),
                          _mm256_shuffle_epi8(table(kHighTable), high_halves));
}

// The bytes of `groups` in any of `Groups`. A single group is moved to the top of its byte
// by a 16-bit shift (what crosses from the neighbouring byte lands below it).
template <std::uint8_t Groups>
[[gnu::always_inline]] inline Mask in_groups(__m256i lo, __m256i hi) {
  if constexpr (Groups == 0x80) {
    return high_bits(lo, hi);
  } else if constexpr (std::has_single_bit(Groups)) {
    constexpr int kUp = 7 - std::countr_zero(Groups);
    return high_bits(_mm256_slli_epi16(lo, kUp), _mm256_slli_epi16(hi, kUp));
  } else {
    const __m256i zero = _mm256_setzero_si256();
    return ~high_bits(_mm256_cmpeq_epi8(_mm256_and_si256(lo, splat(Groups)), zero),
                      _mm256_cmpeq_epi8(_mm256_and_si256(hi, splat(Groups)), zero));
  }
}

// The groups of the classes that are sets of groups.
constexpr std::uint8_t groups_of(ClassMask k) {
  switch (k) {
    case ClassMask::kAlnum:
      return kAlnumGroups;
    case ClassMask::kHex:
      return kHexGroups;
    case ClassMask::kDigits:
      return kDigitGroups;
    case ClassMask::kKeyRareBytes:
      return kRareGroups;
    case ClassMask::kMarkerRareByte:
      return kMarkerGroups;
    default:
      return 0;
  }
}

struct Avx2Classifier {
  static constexpr bool kCheapMasks = true;  // a test of kept vectors and two vpmovmskb

  struct Classes {
    __m256i groups[2];
    const std::uint8_t* bytes = kNulBlock.data();  // by default, those before the text
  };

  [[gnu::always_inline]] static Classes classify(const std::uint8_t* block, CheapMasks& cheap) {
    const __m256i lo = load(block);
    const __m256i hi = load(block + 32);
    const Classes c{{groups_of(lo), groups_of(hi)}, block};
    const __m256i zero = _mm256_setzero_si256();
    cheap.base64url =
        ~high_bits(_mm256_cmpeq_epi8(c.groups[0], zero), _mm256_cmpeq_epi8(c.groups[1], zero));
    cheap.hyphens = in_groups<kHyphenGroups>(c.groups[0], c.groups[1]);
    cheap.non_ascii = _mm256_testz_si256(_mm256_or_si256(lo, hi), splat(0x80)) == 0;
    return c;
  }

  template <ClassMask K>
  static Mask mask(const Classes& c) {
    if constexpr (K == ClassMask::kNonAscii) {
      return high_bits(load(c.bytes), load(c.bytes + 32));
    } else if constexpr (K == ClassMask::kUpperOrDigit) {
      constexpr int kUp = 7 - std::countr_zero(kLowerCaseBit);
      const Mask lower_case_bit = high_bits(_mm256_slli_epi16(load(c.bytes), kUp),
                                            _mm256_slli_epi16(load(c.bytes + 32), kUp));
      return in_groups<kAlnumGroups>(c.groups[0], c.groups[1]) &
             (~lower_case_bit | in_groups<kDigitGroups>(c.groups[0], c.groups[1]));
    } else {
      static_assert(groups_of(K) != 0);
      return in_groups<groups_of(K)>(c.groups[0], c.groups[1]);
    }
  }

  // One test of both halves' group bytes, with no mask built.
  template <ClassMask K>
  static bool holds(const Classes& c) {
    static_assert(groups_of(K) != 0);
    return _mm256_testz_si256(_mm256_or_si256(c.groups[0], c.groups[1]), splat(groups_of(K))) == 0;
  }

  template <char C>
  static Mask equal(const Classes& c) {
    const __m256i value = splat(static_cast<std::uint8_t>(C));
    return high_bits(_mm256_cmpeq_epi8(load(c.bytes), value),
                     _mm256_cmpeq_epi8(load(c.bytes + 32), value));
  }
};

}  // namespace

bool scan_by_avx2(std::span<const std::uint8_t> text, const HyphenatedNumber& ssn) {
  MaskScan<Avx2Classifier> scanner(text, ssn);
  return scanner.run();
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace mobrel::detail

#endif
