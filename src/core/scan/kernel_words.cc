// The 64-bit-word kernel: the one-pass scan of word_scan.h with its masks built by plain
// integer arithmetic on 8-byte words, so it runs on any processor.
#include <bit>
#include <cstring>

#include "scan/byte_classes.h"
#include "scan/kernels.h"
#include "scan/word_scan.h"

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

// The classes of the eight bytes of a word, as the high bit of each byte.
struct WordClasses {
  std::uint64_t base64url, hyphens, non_ascii, alnum, upper_or_digit, hex, digits;
};

constexpr WordClasses classes_of(std::uint64_t word) {
  const std::uint64_t ascii = ~word & kHighBits;
  const std::uint64_t low7 = word & ~kHighBits;
  // Setting bit 5 folds upper-case letters onto lower-case ones and moves no other byte
  // below 0x80 into a-z.
  const std::uint64_t folded = low7 | kOnes * 0x20;
  const std::uint64_t digits = in_range(low7, '0', '9') & ascii;
  const std::uint64_t alnum = digits | (in_range(folded, 'a', 'z') & ascii);
  const std::uint64_t hyphens = in_range(low7, '-', '-') & ascii;
  return {alnum | hyphens | (in_range(low7, '_', '_') & ascii),
          hyphens,
          word & kHighBits,
          alnum,
          digits | (in_range(low7, 'A', 'Z') & ascii),
          digits | (in_range(folded, 'a', 'f') & ascii),
          digits};
}

// The arithmetic finds exactly the classes of the table, for every byte value.
static_assert([] {
  for (unsigned c = 0; c < 256; ++c) {
    const auto b = static_cast<std::uint8_t>(c);
    const WordClasses k = classes_of(c);
    const auto has = [](std::uint64_t bits) { return (bits & 0x80) != 0; };
    if (has(k.base64url) != in_class(b, kBase64Url) || has(k.hyphens) != in_class(b, kHyphen) ||
        has(k.non_ascii) != (c >= 0x80) || has(k.alnum) != in_class(b, kAlnum) ||
        has(k.upper_or_digit) != in_class(b, kUpperOrDigit) || has(k.hex) != in_class(b, kHex) ||
        has(k.digits) != in_class(b, kDigit)) {
      return false;
    }
  }
  return true;
}());

struct WordClassifier {
  [[gnu::always_inline]] static CheapMasks cheap(const std::uint8_t* block) {
    CheapMasks masks{0, 0, 0};
#pragma GCC unroll 8
    for (unsigned w = 0; w < kBlockSize / 8; ++w) {
      const WordClasses k = classes_of(word_at(block, w));
      masks.base64url |= gather_high_bits(k.base64url) << (8 * w);
      masks.hyphens |= gather_high_bits(k.hyphens) << (8 * w);
      masks.maybe_digits |= gather_high_bits(k.digits | k.non_ascii) << (8 * w);
    }
    return masks;
  }

  [[gnu::always_inline]] static NumberMasks numbers(const std::uint8_t* block) {
    NumberMasks masks{0, 0};
#pragma GCC unroll 8
    for (unsigned w = 0; w < kBlockSize / 8; ++w) {
      const WordClasses k = classes_of(word_at(block, w));
      masks.digits |= gather_high_bits(k.digits) << (8 * w);
      masks.non_ascii |= gather_high_bits(k.non_ascii) << (8 * w);
    }
    return masks;
  }

  [[gnu::always_inline]] static Mask alnum(const std::uint8_t* block) {
    Mask mask = 0;
#pragma GCC unroll 8
    for (unsigned w = 0; w < kBlockSize / 8; ++w) {
      mask |= gather_high_bits(classes_of(word_at(block, w)).alnum) << (8 * w);
    }
    return mask;
  }

  [[gnu::always_inline]] static ClassMasks classes(const std::uint8_t* block) {
    ClassMasks masks{0, 0, 0};
#pragma GCC unroll 8
    for (unsigned w = 0; w < kBlockSize / 8; ++w) {
      const WordClasses k = classes_of(word_at(block, w));
      masks.upper_or_digit |= gather_high_bits(k.upper_or_digit) << (8 * w);
      masks.hex |= gather_high_bits(k.hex) << (8 * w);
    }
    return masks;
  }

  [[gnu::always_inline]] static Mask equal(const std::uint8_t* block, char c) {
    const auto byte = static_cast<std::uint8_t>(c);
    Mask mask = 0;
#pragma GCC unroll 8
    for (unsigned w = 0; w < kBlockSize / 8; ++w) {
      const std::uint64_t word = word_at(block, w);
      mask |= gather_high_bits(in_range(word & ~kHighBits, byte, byte) & ~word) << (8 * w);
    }
    return mask;
  }
};

}  // namespace

bool scan_by_words(std::span<const std::uint8_t> text, const HyphenatedNumber& ssn) {
  WordScan<WordClassifier> scanner(text, ssn);
  return scanner.run();
}

}  // namespace mobrel::detail
