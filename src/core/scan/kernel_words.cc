// The 64-bit-word kernel: the one-pass scan of fused_blocks.h with its masks built by plain
// integer arithmetic on 8-byte words, so it runs on any processor.
#include <bit>
#include <cstring>

#include "scan/fused_blocks.h"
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
constexpr std::uint64_t gather_high_bits(std::uint64_t word) {
  return ((word & kHighBits) * 0x0002040810204081) >> 56;
}

inline std::uint64_t word_at(const std::uint8_t* block, unsigned w) {
  std::uint64_t word;
  std::memcpy(&word, block + 8 * w, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

struct WordClassifier {
  [[gnu::always_inline]] static CheapMasks cheap(const std::uint8_t* block) {
    CheapMasks masks{0, 0, 0};
    for (unsigned w = 0; w < kBlockSize / 8; ++w) {
      const std::uint64_t word = word_at(block, w);
      const std::uint64_t ascii = ~word & kHighBits;
      const std::uint64_t low7 = word & ~kHighBits;
      // Setting bit 5 folds upper-case letters onto lower-case ones and moves no other byte
      // below 0x80 into a-z.
      const std::uint64_t alnum =
          in_range(low7, '0', '9') | in_range(low7 | kOnes * 0x20, 'a', 'z');
      const std::uint64_t hyphens = in_range(low7, '-', '-') & ascii;
      const std::uint64_t base64url = (alnum | hyphens | in_range(low7, '_', '_')) & ascii;
      masks.base64url |= gather_high_bits(base64url) << (8 * w);
      masks.hyphens |= gather_high_bits(hyphens) << (8 * w);
      masks.non_ascii |= gather_high_bits(word) << (8 * w);
    }
    return masks;
  }

  [[gnu::always_inline]] static ClassMasks classes(const std::uint8_t* block) {
    ClassMasks masks{0, 0, 0, 0, 0, 0};
    for (unsigned w = 0; w < kBlockSize / 8; ++w) {
      const std::uint64_t word = word_at(block, w);
      const std::uint64_t ascii = ~word & kHighBits;
      const std::uint64_t low7 = word & ~kHighBits;
      const std::uint64_t folded = low7 | kOnes * 0x20;
      const std::uint64_t digits = in_range(low7, '0', '9') & ascii;
      const unsigned shift = 8 * w;
      masks.digits |= gather_high_bits(digits) << shift;
      masks.alnum |= gather_high_bits(digits | (in_range(folded, 'a', 'z') & ascii)) << shift;
      masks.upper_or_digit |= gather_high_bits(digits | (in_range(low7, 'A', 'Z') & ascii))
                              << shift;
      masks.hex |= gather_high_bits(digits | (in_range(folded, 'a', 'f') & ascii)) << shift;
      masks.underscores |= gather_high_bits(in_range(low7, '_', '_') & ascii) << shift;
      masks.dots |= gather_high_bits(in_range(low7, '.', '.') & ascii) << shift;
    }
    return masks;
  }

  [[gnu::always_inline]] static Mask equal(const std::uint8_t* block, char c) {
    Mask mask = 0;
    const auto byte = static_cast<std::uint8_t>(c);
    for (unsigned w = 0; w < kBlockSize / 8; ++w) {
      const std::uint64_t word = word_at(block, w);
      mask |= gather_high_bits(in_range(word & ~kHighBits, byte, byte) & ~word) << (8 * w);
    }
    return mask;
  }
};

}  // namespace

bool scan_by_words(std::span<const std::uint8_t> text, const HyphenatedNumber& ssn) {
  FusedBlocks<WordClassifier> scanner(text, ssn);
  return scanner.run();
}

}  // namespace mobrel::detail
