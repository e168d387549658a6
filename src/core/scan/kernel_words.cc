// The 64-bit-word kernel: block masks from plain integer arithmetic on 8-byte words, so it
// runs on any processor.
#include <bit>
#include <cstring>

#include "scan/block_scan.h"
#include "scan/kernels.h"

namespace mobrel::detail {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// The high bit of each byte of `low7` (bytes below 0x80) that lies in [lo, hi]. Neither sum
// carries into the next byte.
constexpr std::uint64_t in_range(std::uint64_t low7, std::uint8_t lo, std::uint8_t hi) {
  return (low7 + kOnes * (0x80 - lo)) & ~(low7 + kOnes * (0x7F - hi)) & kHighBits;
}

// Gathers the high bit of byte k into bit k.
constexpr Mask gather_high_bits(std::uint64_t word) {
  return ((word & kHighBits) * 0x0002040810204081) >> 56;
}

BlockMasks block_masks_by_words(const std::uint8_t* block) {
  BlockMasks masks{0, 0, 0, 0};
  for (unsigned w = 0; w < kBlockSize / 8; ++w) {
    std::uint64_t word;
    std::memcpy(&word, block + 8 * w, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    const std::uint64_t ascii = ~word & kHighBits;
    const std::uint64_t low7 = word & ~kHighBits;
    const std::uint64_t digits = in_range(low7, '0', '9') & ascii;
    // Setting bit 5 folds upper-case letters onto lower-case ones and moves no other byte
    // below 0x80 into a-z.
    const std::uint64_t alnum = (digits | in_range(low7 | kOnes * 0x20, 'a', 'z')) & ascii;
    const std::uint64_t hyphens = in_range(low7, '-', '-') & ascii;
    const std::uint64_t base64url = alnum | hyphens | (in_range(low7, '_', '_') & ascii);
    masks.base64url |= gather_high_bits(base64url) << (8 * w);
    masks.alnum |= gather_high_bits(alnum) << (8 * w);
    masks.hyphens |= gather_high_bits(hyphens) << (8 * w);
    masks.may_be_digits |= gather_high_bits(digits | word) << (8 * w);
  }
  return masks;
}

}  // namespace

bool scan_by_words(std::span<const std::uint8_t> text, const HyphenatedNumber& ssn) {
  return scan_blocks<block_masks_by_words>(text, ssn);
}

}  // namespace mobrel::detail
