// The one-pass scan of the AVX2 and 64-bit-word kernels, which differ only in how they turn
// 64 bytes into masks (one bit per byte). Every pattern is found by mask arithmetic on
// whole blocks, looking back into the previous block's masks:
//
//  - runs of N class bytes ending at each byte, by doubling (runs of 1, 2, 4, ... bytes
//    and-ed with themselves shifted), for N up to 64;
//  - a prefix as single characters at fixed distances before such a run;
//  - the compact token's unbounded segments by carry propagation: adding a bit at the start
//    of a run to the run's mask carries it to the byte after the run's end, and the carry
//    out of bit 63 continues the run in the next block, so no run is ever walked back over;
//  - hyphenated numbers by their closing edge, exact where the bytes around them are ASCII,
//    the Unicode-aware matcher deciding the rest, once per hyphen.
//
// Prose and markup hold neither long runs of key characters nor hyphen pairs, so most
// blocks cost three masks and a few shifts; the other masks are built only for the blocks
// that need them, and at most once. The two checks left to scalar code, the "sk-" and "ghp_"
// prefixes, run once per candidate, and a candidate needs a run of 20 or 36 body bytes that
// starts right after it, so there are few. Each byte is thus read a constant number of
// times, whatever the text holds.
//
// Everything here is a member of a template on the kernel's classifier, a type local to the
// kernel's source file, so each kernel gets its own copy compiled for its instruction set.
#pragma once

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

namespace mobrel::detail {

// The masks every block needs.
struct CheapMasks {
  Mask base64url;  // the compact token's body, which holds every key and hex string too
  Mask hyphens;
  Mask non_ascii;
};

// The masks of blocks that hold a long run or a hyphen pair.
struct ClassMasks {
  Mask alnum;           // the bodies of the "sk-" and "ghp_" keys
  Mask upper_or_digit;  // the AWS key's body
  Mask hex;
  Mask digits;  // ASCII digits
  Mask underscores;
  Mask dots;
};

// The single characters tested at fixed distances: the token's marker and the AWS prefix.
inline constexpr std::string_view kTokenMarker = kToken.marker;
inline constexpr std::string_view kAwsPrefix = kAws.prefix;
inline constexpr std::string_view kLiterals = "eyJAKI";
static_assert([] {
  for (char c : kToken.marker) {
    if (kLiterals.find(c) == std::string_view::npos) return false;
  }
  for (char c : kAws.prefix) {
    if (kLiterals.find(c) == std::string_view::npos) return false;
  }
  return true;
}());

// The shapes the arithmetic below relies on, stated against the pattern table.
// Every run it measures fits in the look back of one block.
static_assert(kGh.min_count + kGh.prefix.size() < 64 && kLongHex.min_count <= 64);
// The separators the key checks test by class: '-' before an "sk-" body, '_' before a
// "ghp_" body; neither is a body character, so a body run starts right after it.
static_assert(kSk.prefix.back() == '-' && kGh.prefix.back() == '_');
static_assert(!in_class('-', kAlnum) && !in_class('_', kAlnum));
// The AWS prefix lies inside its body's class, so prefix and body form one run.
static_assert([] {
  for (char c : kAws.prefix) {
    if (!in_class(static_cast<std::uint8_t>(c), kUpperOrDigit)) return false;
  }
  return true;
}());
static_assert(kToken.marker.size() == 3 && kToken.marker.find('.') == std::string_view::npos);
static_assert(kSsn.separator == '-');

// Classifier requirements (all static): CheapMasks cheap(const uint8_t* block),
// ClassMasks classes(const uint8_t* block), Mask equal(const uint8_t* block, char c); each
// reads exactly 64 bytes.
template <class Classifier>
class FusedBlocks {
 public:
  FusedBlocks(std::span<const std::uint8_t> text, const HyphenatedNumber& ssn)
      : text_(text), ssn_(ssn) {
    static constexpr std::uint8_t kNothing[kBlockSize] = {};
    State& before = states_[1];
    before.bytes = kNothing;
    before.cheap = CheapMasks{0, 0, 0};
    before.classes = ClassMasks{};
    before.have_classes = true;
    before.literals = {};
    before.literals_known = (1u << kLiterals.size()) - 1;
    before.first_segment_ends = 0;
  }

  bool run() {
    const std::size_t size = text_.size();
    std::size_t base = 0;
    for (; base + kBlockSize <= size; base += kBlockSize) {
      if (block(base, text_.data() + base)) return true;
    }
    // The rest, then NUL padding (no class, non-word) up to and including byte `size`: the
    // closing edge of a hyphenated number that ends the text.
    std::uint8_t tail[2 * kBlockSize] = {};
    if (size > base) std::memcpy(tail, text_.data() + base, size - base);
    for (std::size_t offset = 0; base + offset <= size; offset += kBlockSize) {
      if (block(base + offset, tail + offset)) return true;
    }
    return false;
  }

 private:
  // A block's masks; those beyond the cheap ones are filled on first use.
  struct State {
    const std::uint8_t* bytes;
    CheapMasks cheap;
    ClassMasks classes;
    bool have_classes;
    unsigned literals_known;
    std::array<Mask, kLiterals.size()> literals;
    // The bytes just after a run that holds a qualified token start (its first segment's
    // possible closing full stop).
    Mask first_segment_ends;
  };

  // Bit i: bit i - k of (prev, cur) taken as one 128-bit mask, 0 < k < 64.
  [[gnu::always_inline]] static inline Mask back_by(Mask cur, Mask prev, unsigned k) {
#if defined(__SIZEOF_INT128__)
    // One double-width shift instruction where the processor has one.
    const unsigned __int128 pair = static_cast<unsigned __int128>(cur) << 64 | prev;
    return static_cast<Mask>(pair << k >> 64);
#else
    return (cur << k) | (prev >> (64 - k));
#endif
  }

  // Bit i: N bytes of the class end at bit i of the current block (N <= 64). Runs of the
  // largest power of two P <= N, by doubling; then two of them, N - P apart, overlap to
  // cover N. Bits of the previous block below 64 - N may be wrong and are never read.
  template <unsigned N>
  [[gnu::always_inline]] static inline Mask run(Mask cur, Mask prev) {
    static_assert(N >= 1 && N <= 64);
    constexpr unsigned P = std::bit_floor(N);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((cur &= back_by(cur, prev, 1u << I), prev &= prev << (1u << I)), ...);
    }
    (std::make_index_sequence<std::countr_zero(P)>());
    if constexpr (N == P) {
      return cur;
    } else {
      return cur & back_by(cur, prev, N - P);
    }
  }

  State& previous() { return states_[current_ ^ 1]; }

  const ClassMasks& classes(State& s) {
    if (!s.have_classes) {
      s.classes = Classifier::classes(s.bytes);
      s.have_classes = true;
    }
    return s.classes;
  }

  template <char C>
  [[gnu::always_inline]] inline Mask literal(State& s) {
    constexpr unsigned kIndex = static_cast<unsigned>(kLiterals.find(C));
    static_assert(kIndex < kLiterals.size());
    if ((s.literals_known >> kIndex & 1) == 0) {
      s.literals[kIndex] = Classifier::equal(s.bytes, C);
      s.literals_known |= 1u << kIndex;
    }
    return s.literals[kIndex];
  }

  // Bit i: `kWord` ends `Back` bytes before i (its last character at i - Back).
  template <std::size_t Back, const std::string_view& kWord>
  Mask literal_before(State& cur) {
    static_assert(Back + kWord.size() <= 64);
    State& prev = previous();
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (character_before<Back + I, kWord[kWord.size() - 1 - I]>(cur, prev) & ...);
    }
    (std::make_index_sequence<kWord.size()>());
  }

  template <std::size_t K, char C>
  [[gnu::always_inline]] inline Mask character_before(State& cur, State& prev) {
    if constexpr (K == 0) {
      return literal<C>(cur);
    } else {
      return back_by(literal<C>(cur), literal<C>(prev), K);
    }
  }

  // The states of the current and the previous block trade places after each block:
  // written field by field, never copied whole, since copying a freshly stored state stalls
  // on store forwarding.
  [[gnu::always_inline]] inline bool block(std::size_t base, const std::uint8_t* bytes) {
    State& cur = states_[current_];
    State& prev = previous();
    cur.bytes = bytes;
    cur.cheap = Classifier::cheap(bytes);
    cur.have_classes = false;
    cur.literals_known = 0;
    cur.first_segment_ends = 0;
    const Mask long_runs = run<kShortestRun>(cur.cheap.base64url, prev.cheap.base64url);
    // Bit e: the first hyphen of a number written in ASCII whose closing edge is e.
    const Mask first_hyphens = back_by(cur.cheap.hyphens, prev.cheap.hyphens, kFirstHyphenBack);
    const Mask hyphen_pairs =
        first_hyphens & back_by(cur.cheap.hyphens, prev.cheap.hyphens, kSecondHyphenBack);
    const Mask unsure_hyphens =
        (cur.cheap.non_ascii | prev.cheap.non_ascii) != 0 ? first_hyphens : 0;
    const bool tokens_open = (open_first_ | open_second_) != 0 ||
                             (prev.first_segment_ends >> (64 - kToken.marker.size())) != 0;
    // Most blocks end here, on one well-predicted branch.
    if (((long_runs | hyphen_pairs | unsure_hyphens) != 0 || tokens_open) &&
        unusual_block(base, long_runs, first_hyphens, hyphen_pairs | unsure_hyphens, tokens_open)) {
      return true;
    }
    current_ ^= 1;
    return false;
  }

  // Out of line, so that the loop over ordinary blocks stays small.
  [[gnu::noinline]] bool unusual_block(std::size_t base, Mask long_runs, Mask first_hyphens,
                                       Mask maybe_numbers, bool tokens_open) {
    State& cur = states_[current_];
    if (long_runs != 0 && keys_match(base, cur, long_runs)) return true;
    if ((long_runs != 0 || tokens_open) && token_matches(cur, long_runs)) return true;
    return maybe_numbers != 0 && number_matches(base, cur, first_hyphens);
  }

  // The long hex run and the three prefixed keys.
  // Straight-line arithmetic, with branches only on rare outcomes: on random text, tests
  // of which runs are long enough would be mispredicted half the time.
  bool keys_match(std::size_t base, State& cur, Mask long_runs) {
    State& prev = previous();
    const ClassMasks& k = classes(cur);
    const ClassMasks& pk = classes(prev);
    const Mask hex = run<kLongHex.min_count>(k.hex, pk.hex);
    // "AKIA" and its body are one run of the body's class; 'K' is the rare letter of the
    // prefix.
    const Mask aws = run<kAws.min_length()>(k.upper_or_digit, pk.upper_or_digit) &
                     character_before<kAws.min_count + 2, kAws.prefix[1]>(cur, prev);
    // A separator before a body run: rare, and the run starts right after it.
    const Mask sk = long_runs & back_by(cur.cheap.hyphens, prev.cheap.hyphens, kSk.min_count);
    const Mask gh = long_runs & back_by(k.underscores, pk.underscores, kGh.min_count);
    if ((hex | aws | sk | gh) == 0) return false;
    if (hex != 0) return true;
    if (aws != 0 && (aws & literal_before<kAws.min_count, kAwsPrefix>(cur)) != 0) return true;
    if (sk != 0 && prefix_before(base, sk & run<kSk.min_count>(k.alnum, pk.alnum), kSk)) {
      return true;
    }
    return gh != 0 && prefix_before(base, gh & run<kGh.min_count>(k.alnum, pk.alnum), kGh);
  }

  // Whether `key`'s prefix ends `key.min_count` bytes before one of the candidate body
  // ends. The byte before each body run is the prefix's last character, not a body
  // character, so each run has one candidate.
  bool prefix_before(std::size_t base, Mask candidates, const PrefixedRunSpec& key) const {
    for (; candidates != 0; candidates &= candidates - 1) {
      const std::size_t end = base + static_cast<unsigned>(std::countr_zero(candidates)) + 1;
      if (end < key.min_length()) continue;
      const std::size_t start = end - key.min_length();
      if (std::memcmp(text_.data() + start, key.prefix.data(), key.prefix.size()) == 0) {
        return true;
      }
    }
    return false;
  }

  // Compact tokens. A qualified start (the marker, then min_first body bytes) is carried to
  // the end of its run; if a full stop stands there and the marker follows it, the second
  // segment's run is carried to its own end, and a full stop there completes a match.
  bool token_matches(State& cur, Mask long_runs) {
    State& prev = previous();
    const Mask body = cur.cheap.base64url;
    Mask starts = 0;
    if (long_runs != 0) {
      starts = run<kToken.min_first>(body, prev.cheap.base64url) &
               literal_before<kToken.min_first, kTokenMarker>(cur);
    }
    // Starts lie inside body runs, so each sum carries past its run's last byte.
    cur.first_segment_ends = add_with_carry(body, starts, open_first_) & ~body;
    const Mask ends_before_marker =
        back_by(cur.first_segment_ends, prev.first_segment_ends, kToken.marker.size());
    if (ends_before_marker == 0 && open_second_ == 0) return false;
    const ClassMasks& k = classes(cur);
    Mask seconds = 0;
    if (ends_before_marker != 0) {
      seconds = ends_before_marker & back_by(k.dots, classes(prev).dots, kToken.marker.size()) &
                literal_before<0, kTokenMarker>(cur);
    }
    return (add_with_carry(body, seconds, open_second_) & ~body & k.dots) != 0;
  }

  // a + b + carry, with the carry out of bit 63 kept for the next block.
  static Mask add_with_carry(Mask a, Mask b, unsigned& carry) {
    Mask sum;
    const bool first = __builtin_add_overflow(a, b, &sum);
    const bool second = __builtin_add_overflow(sum, Mask{carry}, &sum);
    carry = first || second ? 1 : 0;
    return sum;
  }

  // Hyphenated numbers by their closing edge e. Exact when the bytes from e - 12 to e are
  // ASCII; otherwise the Unicode-aware matcher decides from the first hyphen.
  bool number_matches(std::size_t base, State& cur, Mask first_hyphens) {
    State& prev = previous();
    const ClassMasks& k = classes(cur);
    const ClassMasks& pk = classes(prev);
    const Mask words = k.alnum | k.underscores;
    const Mask prev_words = pk.alnum | pk.underscores;
    // The groups as runs of digits ending before each hyphen and before e; the hyphens; and
    // non-word bytes at e and before the first digit.
    const Mask ascii = first_hyphens &
                       back_by(cur.cheap.hyphens, prev.cheap.hyphens, kSecondHyphenBack) &
                       digits_ending<kGroups[2], 1>(k.digits, pk.digits) &
                       digits_ending<kGroups[1], kSecondHyphenBack + 1>(k.digits, pk.digits) &
                       digits_ending<kGroups[0], kFirstHyphenBack + 1>(k.digits, pk.digits) &
                       ~words & ~back_by(words, prev_words, kOpeningEdgeBack);
    if ((cur.cheap.non_ascii | prev.cheap.non_ascii) == 0) return ascii != 0;
    // Bit e: a byte from 0x80 up among bytes e - kOpeningEdgeBack to e.
    const Mask unsure = ~run<kOpeningEdgeBack + 1>(~cur.cheap.non_ascii, ~prev.cheap.non_ascii);
    if ((ascii & ~unsure) != 0) return true;
    const Mask maybe_digits = k.digits | cur.cheap.non_ascii;
    const Mask prev_maybe_digits = pk.digits | prev.cheap.non_ascii;
    Mask edges = first_hyphens & unsure &
                 back_by(maybe_digits, prev_maybe_digits, kFirstHyphenBack + 1) &
                 back_by(maybe_digits, prev_maybe_digits, kFirstHyphenBack - 1);
    for (; edges != 0; edges &= edges - 1) {
      const std::size_t hyphen =
          base + static_cast<unsigned>(std::countr_zero(edges)) - kFirstHyphenBack;
      if (ssn_.matches_at_hyphen(text_, hyphen)) return true;
    }
    return false;
  }

  // Bit i: N digits end `Back` bytes before i.
  template <unsigned N, unsigned Back>
  [[gnu::always_inline]] static inline Mask digits_ending(Mask cur, Mask prev) {
    static_assert(Back >= 1 && Back + N <= 64);
    return back_by(run<N>(cur, prev), run<N>(prev, 0), Back);
  }

  // Every pattern but the hyphenated number lies in a run of at least this many base64url
  // bytes: its prefix and body.
  static constexpr unsigned kShortestRun = static_cast<unsigned>(
      std::min({kSk.min_length(), kAws.min_length(), kGh.min_length(), kLongHex.min_length(),
                kToken.marker.size() + kToken.min_first}));
  // A hyphenated number written in ASCII, by byte offsets back from its closing edge e (the
  // byte after its last digit): its second and first hyphen, and the byte before it.
  static constexpr std::array<unsigned, 3> kGroups = {static_cast<unsigned>(kSsn.group_sizes[0]),
                                                      static_cast<unsigned>(kSsn.group_sizes[1]),
                                                      static_cast<unsigned>(kSsn.group_sizes[2])};
  static constexpr unsigned kSecondHyphenBack = kGroups[2] + 1;
  static constexpr unsigned kFirstHyphenBack = kSecondHyphenBack + kGroups[1] + 1;
  static constexpr unsigned kOpeningEdgeBack = kFirstHyphenBack + kGroups[0] + 1;
  static_assert(kOpeningEdgeBack < 64);

  std::span<const std::uint8_t> text_;
  const HyphenatedNumber& ssn_;
  State states_[2];
  unsigned current_ = 0;
  // Carries of the two token segments' runs out of the previous block.
  unsigned open_first_ = 0;
  unsigned open_second_ = 0;
};

}  // namespace mobrel::detail
