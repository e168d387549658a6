// The 64-bit-word kernel: the one-pass scan of mask_scan.h with its masks built by plain
// integer arithmetic on 8-byte words, so it runs on any processor. A class is a few
// additions per word, and moving the bytes' high bits into a mask one multiplication; each
// block builds two masks (base64url bytes and hyphens), the others only where the scan asks.
// A block's words are classified in loops with no dependence from word to word, which
// compilers may run on several words at once in vector registers, and the multiplications,
// the larger cost, are skipped for the masks a block has no byte of.
#include <array>
#include <bit>
#include <cstring>

#include "scan/byte_classes.h"
#include "scan/kernels.h"
#include "scan/mask_scan.h"
#include "scan/rare_bytes.h"

namespace mobrel::detail {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// The high bit of each byte of `low7` (bytes below 0x80) that lies in [lo, hi]; other bits
// are left to the caller to clear. Neither sum carries into the next byte.
constexpr std::uint64_t in_range(std::uint64_t low7, std::uint8_t lo, std::uint8_t hi) {
  return (low7 + kOnes * (0x80 - lo)) & ~(low7 + kOnes * (0x7F - hi));
}

// The high bit of each byte of `low7` that is `c`, as in_range: the sum reaches the high
// bit unless the byte is zero after the exclusive or.
constexpr std::uint64_t equal_to(std::uint64_t low7, std::uint8_t c) {
  return ~((low7 ^ (kOnes * c)) + kOnes * 0x7F);
}

// Gathers the high bit of byte k into bit k, for a word with no other bits set (so that
// the product's sums carry into no gathered bit).
constexpr std::uint64_t gather_high_bits(std::uint64_t high) {
  return (high * 0x0002040810204081) >> 56;
}

static_assert([] {
  for (unsigned bits = 0; bits < 256; ++bits) {
    std::uint64_t high = 0;
    for (unsigned k = 0; k < 8; ++k) high |= std::uint64_t{(bits >> k) & 1} << (8 * k + 7);
    if (gather_high_bits(high) != bits) return false;
  }
  return true;
}());

inline std::uint64_t word_at(const std::uint8_t* block, unsigned w) {
  std::uint64_t word;
  std::memcpy(&word, block + 8 * w, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The classes of the eight bytes of a word, in the high bit of each byte.
struct WordClasses {
  std::uint64_t base64url, hyphens, alnum, upper_or_digit, hex, digits;
};

constexpr WordClasses classes_of(std::uint64_t word) {
  const std::uint64_t ascii = ~word & kHighBits;
  const std::uint64_t low7 = word & ~kHighBits;
  // Setting bit 5 folds upper-case letters onto lower-case ones and moves no other byte
  // below 0x80 into a-z.
  const std::uint64_t folded = low7 | kOnes * 0x20;
  const std::uint64_t digits = in_range(low7, '0', '9') & ascii;
  const std::uint64_t alnum = digits | (in_range(folded, 'a', 'z') & ascii);
  const std::uint64_t hyphens = equal_to(low7, '-') & ascii;
  return {alnum | hyphens | (equal_to(low7, '_') & ascii),
          hyphens,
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
        has(k.alnum) != in_class(b, kAlnum) ||
        has(k.upper_or_digit) != in_class(b, kUpperOrDigit) || has(k.hex) != in_class(b, kHex) ||
        has(k.digits) != in_class(b, kDigit) ||
        has(equal_to(c & 0x7F, 'J') & ~std::uint64_t{c}) != (c == 'J')) {
      return false;
    }
  }
  return true;
}());

constexpr unsigned kWords = kBlockSize / 8;

// The block's eight words. The loops over them below are written without dependences
// between words, so that a compiler may run several words in one vector register.
struct BlockWords {
  std::uint64_t w[kWords];
};

inline BlockWords words_of(const std::uint8_t* block) {
  BlockWords words;
  for (unsigned i = 0; i < kWords; ++i) words.w[i] = word_at(block, i);
  return words;
}

// The mask of the words' high bits (they have no other bits set).
inline Mask gather(const BlockWords& high) {
  Mask mask = 0;
#pragma GCC unroll 8
  for (unsigned i = 0; i < kWords; ++i) mask |= gather_high_bits(high.w[i]) << (8 * i);
  return mask;
}

// As gather, testing first whether any bit is set: the multiplications are most of a mask's
// cost, and many masks are empty in block after block (the keys' rare bytes in most text,
// hex digits in runs of other letters, hyphens in code).
inline Mask sparse_gather(const BlockWords& high) {
  std::uint64_t any = 0;
  for (unsigned i = 0; i < kWords; ++i) any |= high.w[i];
  return any == 0 ? 0 : gather(high);
}

// One mask from a function of each word (whose high bits it keeps).
template <class Bits>
[[gnu::always_inline]] inline Mask mask_of(const std::uint8_t* block, Bits bits) {
  const BlockWords words = words_of(block);
  BlockWords high;
  for (unsigned i = 0; i < kWords; ++i) high.w[i] = bits(words.w[i]) & kHighBits;
  return sparse_gather(high);
}

constexpr std::array<std::uint8_t, kBlockSize> kNulBlock{};

struct WordClassifier {
  static constexpr bool kCheapMasks = false;  // each is a pass over the bytes

  // The bytes themselves, classified on request; by default, those before the text.
  struct Classes {
    const std::uint8_t* bytes = kNulBlock.data();
  };

  [[gnu::always_inline]] static Classes classify(const std::uint8_t* block, CheapMasks& cheap) {
    const BlockWords words = words_of(block);
    BlockWords base64url;
    BlockWords hyphens;
    std::uint64_t any = 0;
    for (unsigned i = 0; i < kWords; ++i) {
      const WordClasses k = classes_of(words.w[i]);
      base64url.w[i] = k.base64url & kHighBits;
      hyphens.w[i] = k.hyphens & kHighBits;
      any |= words.w[i];
    }
    cheap = {gather(base64url), sparse_gather(hyphens), (any & kHighBits) != 0};
    return {block};
  }

  template <ClassMask K>
  static Mask mask(Classes c) {
    return mask_of(c.bytes, [](std::uint64_t word) {
      if constexpr (K == ClassMask::kNonAscii) {
        return word;
      } else if constexpr (K == ClassMask::kKeyRareBytes) {
        const std::uint64_t low7 = word & ~kHighBits;
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
          return (equal_to(low7, static_cast<std::uint8_t>(kKeyRareBytes[I].c)) | ...) & ~word;
        }
        (std::make_index_sequence<kKeyRareBytes.size()>());
      } else if constexpr (K == ClassMask::kMarkerRareByte) {
        return equal_to(word & ~kHighBits, static_cast<std::uint8_t>(kMarkerRareByte.c)) & ~word;
      } else {
        const WordClasses k = classes_of(word);
        if constexpr (K == ClassMask::kAlnum) return k.alnum;
        if constexpr (K == ClassMask::kUpperOrDigit) return k.upper_or_digit;
        if constexpr (K == ClassMask::kHex) return k.hex;
        if constexpr (K == ClassMask::kDigits) return k.digits;
      }
    });
  }

  template <char C>
  static Mask equal(Classes c) {
    return mask_of(c.bytes, [](std::uint64_t word) {
      return equal_to(word & ~kHighBits, static_cast<std::uint8_t>(C)) & ~word;
    });
  }
};

}  // namespace

bool scan_by_words(std::span<const std::uint8_t> text, const HyphenatedNumber& ssn) {
  MaskScan<WordClassifier> scanner(text, ssn);
  return scanner.run();
}

}  // namespace mobrel::detail
