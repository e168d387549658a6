// The AVX2 kernel: block masks from 32-byte vector compares.
#include "scan/kernels.h"

#if MOBREL_SCAN_X86_KERNELS

#include <immintrin.h>

#include "scan/block_scan.h"

namespace mobrel::detail {
namespace {

// Bytes b with (b - lo) mod 256 <= hi - lo: shifted so that the range starts at -128, one
// signed compare.
[[gnu::target("avx2")]] inline __m256i in_range(__m256i bytes, std::uint8_t lo, std::uint8_t hi) {
  const __m256i shifted = _mm256_add_epi8(bytes, _mm256_set1_epi8(static_cast<char>(0x80 - lo)));
  return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0x80 + (hi - lo) + 1)), shifted);
}

// The high bit of each byte.
[[gnu::target("avx2")]] inline Mask bits(__m256i lanes) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(lanes));
}

// The masks of 32 bytes, in the low half of each field.
[[gnu::target("avx2")]] inline BlockMasks half_masks(const std::uint8_t* half) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(half));
  const __m256i hyphen = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('-'));
  const __m256i underscore = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('_'));
  // Setting bit 5 folds upper-case letters onto lower-case ones; bytes from 0x80 up stay
  // outside every range.
  const __m256i letter = in_range(_mm256_or_si256(bytes, _mm256_set1_epi8(0x20)), 'a', 'z');
  const __m256i digit = in_range(bytes, '0', '9');
  const __m256i alnum = _mm256_or_si256(letter, digit);
  return {bits(_mm256_or_si256(alnum, _mm256_or_si256(hyphen, underscore))), bits(alnum),
          bits(hyphen), bits(_mm256_or_si256(digit, bytes))};
}

[[gnu::target("avx2")]] BlockMasks block_masks_by_avx2(const std::uint8_t* block) {
  const BlockMasks low = half_masks(block);
  const BlockMasks high = half_masks(block + 32);
  return {low.base64url | high.base64url << 32, low.alnum | high.alnum << 32,
          low.hyphens | high.hyphens << 32, low.may_be_digits | high.may_be_digits << 32};
}

}  // namespace

[[gnu::target("avx2")]] bool scan_by_avx2(std::span<const std::uint8_t> text,
                                          const HyphenatedNumber& ssn) {
  return scan_blocks<block_masks_by_avx2>(text, ssn);
}

}  // namespace mobrel::detail

#endif
