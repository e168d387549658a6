// The AVX2 kernel: the one-pass scan of fused_blocks.h with its masks built from 32-byte
// vector compares, two per 64-byte block.
#include "scan/kernels.h"

#if MOBREL_SCAN_X86_KERNELS

#include <immintrin.h>

// What fused_blocks.h includes, first, so that only its own code falls under the target
// options below.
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

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,popcnt,lzcnt"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt,lzcnt")
#endif

#include "scan/fused_blocks.h"

namespace mobrel::detail {
namespace {

// The compares below find exactly the classes of the table.
static_assert([] {
  for (unsigned c = 0; c < 256; ++c) {
    const auto b = static_cast<std::uint8_t>(c);
    const bool digit = c >= '0' && c <= '9';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    const bool hex_letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (in_class(b, kAlnum) != (digit || upper || lower) || in_class(b, kDigit) != digit ||
        in_class(b, kUpperOrDigit) != (digit || upper) ||
        in_class(b, kHex) != (digit || hex_letter) || in_class(b, kHyphen) != (c == '-') ||
        in_class(b, kBase64Url) != (digit || upper || lower || c == '-' || c == '_') ||
        in_class(b, kUnderscore) != (c == '_')) {
      return false;
    }
  }
  return true;
}());

[[gnu::always_inline]] inline __m256i splat(char c) { return _mm256_set1_epi8(c); }

// Bytes b with (b - lo) mod 256 <= hi - lo: shifted so that the range starts at -128, one
// signed compare. Bytes from 0x80 up fall outside every range below 0x80.
[[gnu::always_inline]] inline __m256i in_range(__m256i bytes, char lo, char hi) {
  const __m256i shifted = _mm256_add_epi8(bytes, splat(static_cast<char>(0x80 - lo)));
  return _mm256_cmpgt_epi8(splat(static_cast<char>(0x80 + (hi - lo) + 1)), shifted);
}

[[gnu::always_inline]] inline __m256i load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The high bits of the two halves' bytes, as one mask.
[[gnu::always_inline]] inline Mask bits(__m256i low, __m256i high) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
         Mask{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

// The base64url bytes.
[[gnu::always_inline]] inline __m256i body(__m256i x) {
  // Setting bit 5 folds upper-case letters onto lower-case ones.
  const __m256i alnum =
      _mm256_or_si256(in_range(_mm256_or_si256(x, splat(0x20)), 'a', 'z'), in_range(x, '0', '9'));
  return _mm256_or_si256(
      alnum, _mm256_or_si256(_mm256_cmpeq_epi8(x, splat('-')), _mm256_cmpeq_epi8(x, splat('_'))));
}

struct Avx2Classifier {
  [[gnu::always_inline]] static CheapMasks cheap(const std::uint8_t* block) {
    const __m256i lo = load(block);
    const __m256i hi = load(block + 32);
    return {bits(body(lo), body(hi)),
            bits(_mm256_cmpeq_epi8(lo, splat('-')), _mm256_cmpeq_epi8(hi, splat('-'))),
            bits(lo, hi)};
  }

  [[gnu::always_inline]] static ClassMasks classes(const std::uint8_t* block) {
    const __m256i x[2] = {load(block), load(block + 32)};
    __m256i alnum[2], upper_or_digit[2], hex[2], digits[2], underscores[2], dots[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i folded = _mm256_or_si256(x[h], splat(0x20));
      digits[h] = in_range(x[h], '0', '9');
      alnum[h] = _mm256_or_si256(digits[h], in_range(folded, 'a', 'z'));
      upper_or_digit[h] = _mm256_or_si256(digits[h], in_range(x[h], 'A', 'Z'));
      hex[h] = _mm256_or_si256(digits[h], in_range(folded, 'a', 'f'));
      underscores[h] = _mm256_cmpeq_epi8(x[h], splat('_'));
      dots[h] = _mm256_cmpeq_epi8(x[h], splat('.'));
    }
    return {bits(alnum[0], alnum[1]),
            bits(upper_or_digit[0], upper_or_digit[1]),
            bits(hex[0], hex[1]),
            bits(digits[0], digits[1]),
            bits(underscores[0], underscores[1]),
            bits(dots[0], dots[1])};
  }

  [[gnu::always_inline]] static Mask equal(const std::uint8_t* block, char c) {
    return bits(_mm256_cmpeq_epi8(load(block), splat(c)),
                _mm256_cmpeq_epi8(load(block + 32), splat(c)));
  }
};

}  // namespace

bool scan_by_avx2(std::span<const std::uint8_t> text, const HyphenatedNumber& ssn) {
  FusedBlocks<Avx2Classifier> scanner(text, ssn);
  return scanner.run();
}

}  // namespace mobrel::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
