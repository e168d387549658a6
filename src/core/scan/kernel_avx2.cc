// The AVX2 kernel: the fused one-pass scan of the AVX-512 kernel, with each 64-byte block
// held as two 32-byte halves. Each byte is classified once, with range compares, into eight
// class bits (byte_classes.h); and-ing the class vectors with themselves shifted by 1, 2, 4
// and 8 bytes (bytes of the previous block shifting in) leaves, per byte, the classes with a
// run of 2, 4, 8 and 16 ending there. Every pattern is a conjunction of such runs and of
// single characters at fixed distances, so one vector filter per block, reduced to a mask,
// clears nearly every block; the few candidates it leaves get exact tests. The compact
// token's unbounded segments go through a small state machine over run ends that carries
// open segments across blocks; hyphenated numbers near non-ASCII bytes go to the
// Unicode-aware matcher. Each block is read once and each fallback costs bounded work, so
// the scan stays linear whatever the text holds.
//
// A shift by K bytes across the halves is a lane permute and a byte align: two instructions
// per half, against one on AVX-512, and the class bytes are built from compares rather than
// one table lookup; the rest is the AVX-512 kernel's arithmetic.
#include "scan/kernels.h"

#if MOBREL_SCAN_X86_KERNELS

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

#include "scan/byte_classes.h"
#include "scan/fused_layout.h"
#include "scan/mask_bits.h"
#include "scan/pattern_table.h"
#include "scan/token_segments.h"

namespace mobrel::detail {
namespace {

// The class bits of a byte as the compares below build them: each range or character
// contributes the bits of the classes it belongs to. Checked against the table for every
// byte value.
constexpr std::uint8_t kDigitBits = kHex | kUpperOrDigit | kAlnum | kBase64Url | kDigit;
constexpr std::uint8_t kLetterBits = kAlnum | kBase64Url;
constexpr std::uint8_t kHexLetterBits = kHex;
constexpr std::uint8_t kUpperBits = kUpperOrDigit;
constexpr std::uint8_t kUpperNonHexBits = kUpperNonHex;
constexpr std::uint8_t kHyphenBits = kHyphen | kBase64Url;
constexpr std::uint8_t kUnderscoreBits = kUnderscore | kBase64Url;

constexpr std::uint8_t compared_classes(unsigned c) {
  const bool digit = c >= '0' && c <= '9';
  const unsigned folded = c | 0x20;
  const bool letter = c < 0x80 && folded >= 'a' && folded <= 'z';
  const bool hex_letter = c < 0x80 && folded >= 'a' && folded <= 'f';
  const bool upper = c >= 'A' && c <= 'Z';
  std::uint8_t bits = 0;
  if (digit) bits |= kDigitBits;
  if (letter) bits |= kLetterBits;
  if (hex_letter) bits |= kHexLetterBits;
  if (upper) bits |= kUpperBits;
  if (upper && !hex_letter) bits |= kUpperNonHexBits;
  if (c == '-') bits |= kHyphenBits;
  if (c == '_') bits |= kUnderscoreBits;
  return bits;
}
static_assert([] {
  for (unsigned c = 0; c < 256; ++c) {
    if (compared_classes(c) != kByteClasses[c]) return false;
  }
  return true;
}());

// Everything below is compiled for AVX2 and runs only where dispatch.cc found it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

// A 64-byte block as two halves.
struct V {
  __m256i lo;
  __m256i hi;
};

[[gnu::always_inline]] inline __m256i splat(std::uint8_t byte) {
  return _mm256_set1_epi8(static_cast<char>(byte));
}

[[gnu::always_inline]] inline V operator&(V a, V b) {
  return {_mm256_and_si256(a.lo, b.lo), _mm256_and_si256(a.hi, b.hi)};
}

[[gnu::always_inline]] inline V operator|(V a, V b) {
  return {_mm256_or_si256(a.lo, b.lo), _mm256_or_si256(a.hi, b.hi)};
}

[[gnu::always_inline]] inline V bits_of(V a, std::uint8_t bits) {
  return {_mm256_and_si256(a.lo, splat(bits)), _mm256_and_si256(a.hi, splat(bits))};
}

template <int K>
[[gnu::always_inline]] inline V shift_right16(V a) {
  return {_mm256_srli_epi16(a.lo, K), _mm256_srli_epi16(a.hi, K)};
}

template <int K>
[[gnu::always_inline]] inline V shift_left16(V a) {
  return {_mm256_slli_epi16(a.lo, K), _mm256_slli_epi16(a.hi, K)};
}

// The high bits of the halves' bytes, as one mask.
[[gnu::always_inline]] inline Mask high_bits(__m256i lo, __m256i hi) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
         Mask{static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))} << 32;
}

// Bytes of `v` that have any of `Bits`. A single bit is moved to the top of its byte by a
// 16-bit shift (what crosses from the neighbouring byte lands below it).
template <std::uint8_t Bits>
[[gnu::always_inline]] inline Mask any_of(V v) {
  if constexpr (std::has_single_bit(Bits)) {
    constexpr int kUp = 7 - std::countr_zero(Bits);
    if constexpr (kUp == 0) {
      return high_bits(v.lo, v.hi);
    } else {
      return high_bits(_mm256_slli_epi16(v.lo, kUp), _mm256_slli_epi16(v.hi, kUp));
    }
  } else {
    const __m256i zero = _mm256_setzero_si256();
    return ~high_bits(_mm256_cmpeq_epi8(_mm256_and_si256(v.lo, splat(Bits)), zero),
                      _mm256_cmpeq_epi8(_mm256_and_si256(v.hi, splat(Bits)), zero));
  }
}

template <std::uint8_t Bits>
[[gnu::always_inline]] inline Mask none_of(V v) {
  return ~any_of<Bits>(v);
}

[[gnu::always_inline]] inline Mask equal_to(V bytes, char c) {
  const __m256i value = splat(static_cast<std::uint8_t>(c));
  return high_bits(_mm256_cmpeq_epi8(bytes.lo, value), _mm256_cmpeq_epi8(bytes.hi, value));
}

// Bytes of `v` moved K bytes later, those before it taken from `u` (the 32 bytes before
// v) and `w` (the 32 before u). Within each 128-bit lane a byte align; a lane permute
// brings in the lane before.
template <int K>
[[gnu::always_inline]] inline __m256i half_shifted(__m256i v, __m256i u, __m256i w) {
  static_assert(K > 0 && K < 64);
  if constexpr (K < 16) {
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(u, v, 0x21), 16 - K);
  } else if constexpr (K == 16) {
    return _mm256_permute2x128_si256(u, v, 0x21);
  } else if constexpr (K < 32) {
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(u, v, 0x21), u, 32 - K);
  } else if constexpr (K == 32) {
    return u;
  } else {
    return half_shifted<K - 32>(u, w, w);
  }
}

// Byte i: byte i - K of the text, from (previous block, current block).
template <int K>
[[gnu::always_inline]] inline V shifted(V current, V previous) {
  return {half_shifted<K>(current.lo, previous.hi, previous.lo),
          half_shifted<K>(current.hi, current.lo, previous.hi)};
}

// Bytes b with (b - lo) mod 256 <= hi - lo: shifted so that the range starts at -128, one
// signed compare. Bytes from 0x80 up fall outside every range below 0x80.
[[gnu::always_inline]] inline __m256i in_range(__m256i bytes, char lo, char hi) {
  const __m256i moved = _mm256_add_epi8(bytes, splat(static_cast<std::uint8_t>(0x80 - lo)));
  return _mm256_cmpgt_epi8(splat(static_cast<std::uint8_t>(0x80 + (hi - lo) + 1)), moved);
}

[[gnu::always_inline]] inline __m256i with_bits(__m256i selected, std::uint8_t bits) {
  return _mm256_and_si256(selected, splat(bits));
}

// The class bits of 32 bytes, as compared_classes gives them.
[[gnu::always_inline]] inline __m256i classify(__m256i x) {
  const __m256i folded = _mm256_or_si256(x, splat(0x20));
  const __m256i digit = in_range(x, '0', '9');
  const __m256i letter = in_range(folded, 'a', 'z');
  const __m256i hex_letter = in_range(folded, 'a', 'f');
  const __m256i upper = in_range(x, 'A', 'Z');
  const __m256i hyphen = _mm256_cmpeq_epi8(x, splat('-'));
  const __m256i underscore = _mm256_cmpeq_epi8(x, splat('_'));
  const __m256i a = _mm256_or_si256(with_bits(digit, kDigitBits), with_bits(letter, kLetterBits));
  const __m256i b =
      _mm256_or_si256(with_bits(hex_letter, kHexLetterBits), with_bits(upper, kUpperBits));
  const __m256i c =
      _mm256_or_si256(with_bits(_mm256_andnot_si256(hex_letter, upper), kUpperNonHexBits),
                      with_bits(hyphen, kHyphenBits));
  return _mm256_or_si256(_mm256_or_si256(a, b),
                         _mm256_or_si256(c, with_bits(underscore, kUnderscoreBits)));
}

// One block's vectors: raw bytes, class bits, and the classes with runs of 2, 4, 8 and 16
// ending at each byte; and the masks every block needs.
struct Block {
  V raw;
  V classes;
  V run2;
  V run4;
  V run8;
  V run16;
  Mask hyphens;
  Mask non_ascii;
  Mask digits;  // filled only when digits_known
  bool digits_known;

  // The classes with a run of P ending at each byte.
  template <int P>
  [[gnu::always_inline]] inline const V& level() const {
    static_assert(P == 1 || P == 2 || P == 4 || P == 8 || P == 16);
    if constexpr (P == 1) return classes;
    if constexpr (P == 2) return run2;
    if constexpr (P == 4) return run4;
    if constexpr (P == 8) return run8;
    if constexpr (P == 16) return run16;
  }
};

// Per byte, the classes with a run of N bytes ending `Back` bytes before it: the block's
// power-of-two runs, largest first, laid end to end.
template <int N, int Back>
[[gnu::always_inline]] inline V run_back(const Block& cur, const Block& prev) {
  static_assert(N > 0 && Back >= 0);
  constexpr int P =
      N >= kLongestLevel ? kLongestLevel : static_cast<int>(std::bit_floor(unsigned{N}));
  V piece;
  if constexpr (Back == 0) {
    piece = cur.level<P>();
  } else {
    piece = shifted<Back>(cur.level<P>(), prev.level<P>());
  }
  if constexpr (N == P) {
    return piece;
  } else {
    return piece & run_back<N - P, Back + P>(cur, prev);
  }
}

class FusedScanner {
 public:
  FusedScanner(std::span<const std::uint8_t> text, const HyphenatedNumber& ssn)
      : text_(text), ssn_(ssn) {
    const __m256i zero = _mm256_setzero_si256();
    const V nothing{zero, zero};
    // Before the text: NUL bytes, which belong to no class, like the edge of the text.
    blocks_[1] = Block{nothing, nothing, nothing, nothing, nothing, nothing, 0, 0, 0, true};
  }

  bool run() {
    const std::size_t size = text_.size();
    std::size_t base = 0;
    for (; base + 64 <= size; base += 64) {
      if (scan_block(base, load(text_.data() + base))) return true;
    }
    // The rest, then NUL padding up to and including byte `size`, the closing edge of a
    // hyphenated number that ends the text.
    alignas(64) std::uint8_t tail[128] = {};
    if (size > base) std::memcpy(tail, text_.data() + base, size - base);
    for (std::size_t offset = 0; base + offset <= size; offset += 64) {
      if (scan_block(base + offset, load(tail + offset))) return true;
    }
    return false;
  }

 private:
  [[gnu::always_inline]] static inline V load(const std::uint8_t* p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))};
  }

  // The current block is written into the slot of the one before the previous, and the
  // two trade roles after it: copying a block would cost more than scanning it.
  [[gnu::always_inline]] inline bool scan_block(std::size_t base, V raw) {
    Block& cur = *cur_;
    cur.raw = raw;
    cur.non_ascii = high_bits(raw.lo, raw.hi);
    cur.classes = {classify(raw.lo), classify(raw.hi)};
    cur.run2 = cur.classes & shifted<1>(cur.classes, prev_->classes);
    cur.run4 = cur.run2 & shifted<2>(cur.run2, prev_->run2);
    cur.run8 = cur.run4 & shifted<4>(cur.run4, prev_->run4);
    cur.run16 = cur.run8 & shifted<8>(cur.run8, prev_->run8);
    cur.hyphens = equal_to(raw, kPatterns.ssn.separator);
    cur.digits_known = false;

    // Every pattern but the hyphenated number needs a long run of base64url characters.
    const Mask long_runs = any_of<kBase64Url>(cur.level<kLongestLevel>());
    // Bit e: a hyphen where the first hyphen of a number closing at e would be; written in
    // ASCII, the number has its second hyphen kSecondHyphenBack before e.
    const Mask first_hyphens = back<kFirstHyphenBack>(cur.hyphens, prev_->hyphens);
    const Mask hyphen_pairs = first_hyphens & back<kSecondHyphenBack>(cur.hyphens, prev_->hyphens);
    const Mask unsure_hyphens = (cur.non_ascii | prev_->non_ascii) != 0 ? first_hyphens : 0;
    // Most blocks end here, on one well-predicted branch.
    if ((long_runs | hyphen_pairs | unsure_hyphens | tokens_.open()) != 0 &&
        unusual_block(base, cur, long_runs != 0, first_hyphens, hyphen_pairs,
                      unsure_hyphens != 0)) {
      return true;
    }
    std::swap(cur_, prev_);
    return false;
  }

  [[gnu::always_inline]] inline bool unusual_block(std::size_t base, Block& cur, bool long_runs,
                                                   Mask first_hyphens, Mask hyphen_pairs,
                                                   bool unsure_hyphens) {
    // While a token segment is open and no run ends in the block, the block continues that
    // segment, and token starts inside it add nothing.
    const Mask run_ends = tokens_.open() != 0 ? none_of<kBase64Url>(cur.classes) : 0;
    const bool want_tokens = tokens_.open() == 0 || run_ends != 0;
    Mask token_candidates = 0;
    if (long_runs && long_runs_match(base, cur, want_tokens, token_candidates)) return true;
    if (want_tokens && (token_candidates | tokens_.open()) != 0 &&
        compact_token_step(base, cur, token_candidates, run_ends)) {
      return true;
    }
    return (unsure_hyphens || digit_before_pair(cur, hyphen_pairs)) &&
           hyphenated_number_step(base, cur, first_hyphens);
  }

  // Written in ASCII, a number closing at e also has a digit just before its first hyphen.
  // The block keeps its digit mask for the next one, whose first edges look back into it.
  bool digit_before_pair(Block& cur, Mask hyphen_pairs) const {
    if (hyphen_pairs == 0) return false;
    constexpr int kDigitBack = kFirstHyphenBack + 1;
    cur.digits = any_of<kDigit>(cur.classes);
    cur.digits_known = true;
    if ((hyphen_pairs & (cur.digits << kDigitBack)) != 0) return true;
    if ((hyphen_pairs & ~from_bit(kDigitBack)) == 0) return false;
    const Mask prev_digits = prev_->digits_known ? prev_->digits : any_of<kDigit>(prev_->classes);
    return (hyphen_pairs & (prev_digits >> (64 - kDigitBack))) != 0;
  }

  MaskPair bytes_equal(const Block& cur, char c) const {
    return {equal_to(cur.raw, c), equal_to(prev_->raw, c)};
  }

  // Bit e: `literal` (N characters) ends `Back` bytes before e.
  template <int Back, std::size_t N>
  Mask literal_before(const Block& cur, std::string_view literal) const {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (bytes_equal(cur, literal[I]).template back_by<Back + static_cast<int>(N - 1 - I)>() &
              ...);
    }
    (std::make_index_sequence<N>());
  }

  // The long hex run and the three prefixed runs, byte-exact. When `want_tokens`,
  // `token_candidates` receives the bytes where a compact token's first segment may reach
  // its minimum length.
  //
  // A cheap filter first: each pattern's run (or most of it) and the class of its prefix's
  // last character, that many bytes back, are and-ed into one vector, the class bit moved
  // onto the run's bit by a 16-bit shift (bits crossing into the neighbouring byte land
  // above bit 3). Per byte, bit 0: a long hex run; bit 1: an AWS key may end here; bit 2:
  // an "sk-" or "ghp_" key may; bit 3: a token's first segment may. One test clears the
  // usual block; exact tests follow only for the bits that are set.
  [[gnu::always_inline]] inline bool long_runs_match(std::size_t base, const Block& cur,
                                                     bool want_tokens,
                                                     Mask& token_candidates) const {
    const V hex_run = run_back<kHexRun, 0>(cur, *prev_);
    // Without '-', '_' or G-Z in reach (hex digests, say) only the hex run is possible.
    if (any_of<kHyphen | kUnderscore | kUpperNonHex>(cur.classes | prev_->classes) == 0) {
      return any_of<kHex>(hex_run) != 0;
    }
    const V key_run = run_back<kKeyBody, 0>(cur, *prev_);
    const V before_key = shifted<kKeyBody>(cur.classes, prev_->classes);
    // "AKIA" then [0-9A-Z]: the body ending here, 'K' and 'I' (G-Z) just before it.
    const V aws_rare = run_back<kAwsRare.length, kAwsBody + kAwsRare.before_body - 1>(cur, *prev_);
    const V aws = run_back<kAwsBody, 0>(cur, *prev_) & shift_right16<4>(aws_rare);
    // "sk-" then [a-zA-Z0-9]: a hyphen before the body. "eyJ" then [A-Za-z0-9_-]: 'J' (G-Z)
    // before the first segment's body. Bit kAlnum takes the first, bit kBase64Url the
    // second.
    const V at_key = key_run & (bits_of(shift_right16<4>(before_key), kAlnum) |
                                bits_of(shift_right16<2>(before_key), kBase64Url));
    // "ghp_" then [a-zA-Z0-9]: most of the body ending here, an underscore before it.
    const V gh = run_back<std::min(kGhBody, kHexRun), 0>(cur, *prev_) &
                 shift_right16<5>(shifted<kGhBody>(cur.classes, prev_->classes));
    const V any = bits_of(hex_run, kHex) | bits_of(aws, kUpperOrDigit) |
                  bits_of(at_key | gh, kAlnum) | bits_of(at_key, kBase64Url);
    if (want_tokens ? any_of<kHex | kUpperOrDigit | kAlnum | kBase64Url>(any) == 0
                    : any_of<kHex | kUpperOrDigit | kAlnum>(any) == 0) {
      return false;
    }
    if ((!want_tokens || any_of<kHex | kUpperOrDigit | kAlnum>(any) != 0) &&
        prefixed_run_match(base, cur, hex_run, aws, at_key, gh)) {
      return true;
    }
    if (want_tokens) token_candidates = any_of<kBase64Url>(at_key);
    return false;
  }

  // The exact tests behind bits 0 to 2 of long_runs_match's filter.
  bool prefixed_run_match(std::size_t base, const Block& cur, V hex_run, V aws, V at_key,
                          V gh) const {
    if (any_of<kHex>(hex_run) != 0) return true;
    if (any_of<kUpperOrDigit>(aws) != 0 &&
        (any_of<kUpperOrDigit>(run_back<kAwsBody, 0>(cur, *prev_)) &
         literal_before<kAwsBody, kAws.prefix.size()>(cur, kAws.prefix)) != 0) {
      return true;
    }
    const Mask sk = any_of<kAlnum>(at_key);
    if (sk != 0 && prefix_before(base, sk, kSk.prefix, kSk.min_count)) return true;
    const Mask ghp = any_of<kAlnum>(gh & run_back<kGhBody, 0>(cur, *prev_));
    return ghp != 0 && prefix_before(base, ghp, kGh.prefix, kGh.min_count);
  }

  // Whether `prefix` ends `body` bytes before one of the candidate ends. A body run of that
  // length is preceded by a non-body byte, so candidates lie at least `body` bytes apart and
  // a block holds only a few.
  bool prefix_before(std::size_t base, Mask candidates, std::string_view prefix,
                     std::size_t body) const {
    for (; candidates != 0; candidates &= candidates - 1) {
      const std::size_t end = base + static_cast<unsigned>(__builtin_ctzll(candidates)) + 1;
      if (end < body + prefix.size()) continue;
      const std::size_t start = end - body - prefix.size();
      if (std::memcmp(text_.data() + start, prefix.data(), prefix.size()) == 0) return true;
    }
    return false;
  }

  // Follows compact tokens from run end to run end. A first segment is open from a qualified
  // start to the end of its run; there a full stop and the marker open the second segment,
  // which completes a match if its own run ends at a full stop. `run_ends` may be left 0
  // when no segment is open.
  bool compact_token_step(std::size_t base, const Block& cur, Mask token_candidates,
                          Mask run_ends) {
    if (tokens_.open() == 0) run_ends = none_of<kBase64Url>(cur.classes);
    Mask token_starts = 0;
    if (token_candidates != 0) {
      token_starts = token_candidates &
                     literal_before<static_cast<int>(kToken.min_first), kToken.marker.size()>(
                         cur, kToken.marker);
    }
    return tokens_.walk(text_, base, token_starts, run_ends, equal_to(cur.raw, '.'));
  }

  // Hyphenated numbers, by their closing edge e: the three digit groups, the hyphens
  // between them, non-word bytes at e and before the first digit. The conditions meet on
  // the digit bit (hyphen and word bits moved there by 16-bit shifts) for one test. Exact
  // when those bytes are ASCII; otherwise the Unicode-aware matcher decides from the first
  // hyphen.
  bool hyphenated_number_step(std::size_t base, const Block& cur, Mask first_hyphens) const {
    const Block& prev = *prev_;
    const V last_group = run_back<kGroups[2], 1>(cur, prev);
    const V middle_group = run_back<kGroups[1], kSecondHyphenBack + 1>(cur, prev);
    const V first_group = run_back<kGroups[0], kFirstHyphenBack + 1>(cur, prev);
    const V hyphens = shifted<kSecondHyphenBack>(cur.classes, prev.classes) &
                      shifted<kFirstHyphenBack>(cur.classes, prev.classes);
    const V words = cur.classes | shifted<kOpeningEdgeBack>(cur.classes, prev.classes);
    // digits & hyphens & ~alnum & ~underscore, on the digit bit.
    const V on_digit_bit = last_group & middle_group & first_group & shift_right16<2>(hyphens);
    const V word_bits = shift_left16<2>(words) | shift_right16<3>(words);
    const Mask ascii_match = any_of<kDigit>(on_digit_bit) & none_of<kDigit>(word_bits);
    const Mask unsure = near_non_ascii(cur.non_ascii, prev.non_ascii);
    if ((ascii_match & ~unsure) != 0) return true;
    for (Mask edges = first_hyphens & unsure; edges != 0; edges &= edges - 1) {
      const std::size_t hyphen =
          base + static_cast<unsigned>(__builtin_ctzll(edges)) - kFirstHyphenBack;
      if (ssn_.matches_at_hyphen(text_, hyphen)) return true;
    }
    return false;
  }

  std::span<const std::uint8_t> text_;
  const HyphenatedNumber& ssn_;
  Block blocks_[2];
  Block* cur_ = &blocks_[0];
  Block* prev_ = &blocks_[1];
  TokenSegments tokens_;  // compact-token segments open at the end of the previous block
};

}  // namespace

bool scan_by_avx2(std::span<const std::uint8_t> text, const HyphenatedNumber& ssn) {
  FusedScanner scanner(text, ssn);
  return scanner.run();
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace mobrel::detail

#endif
