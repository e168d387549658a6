// The one-pass scan of the AVX2 and 64-bit-word kernels: every pattern found by arithmetic
// on masks of one bit per byte of a 64-byte block, looking back into the previous block's
// masks. A kernel supplies the classifier: it classifies each block once, hands over the
// masks every block needs, and derives the others from that classification on request.
//
//  - Every pattern but the hyphenated number lies in a run of at least kShortestRun
//    base64url bytes. Each block keeps its runs of 2, 4, 8 and 16 such bytes (from its own
//    and the previous block's), so the test costs one shift and one and per doubling.
//  - A hyphenated number written in ASCII has hyphens at two fixed distances before its
//    closing edge, and non-word bytes at that edge and before its first digit; near a
//    non-ASCII byte any first hyphen is a candidate.
//  - Long runs get a filter of their own: keys and hex runs need a long run of word
//    characters (hyphens break them), a key its prefix's rarest byte ('-', '_', 'I') in
//    place, a token start the marker's ('J'). Where the classifier tests a byte's presence
//    without building a mask, blocks without those bytes build none.
//  - Blocks that pass (few, in ordinary text) get a closer look. The bytes of a prefix are
//    tested one at a time, rarest first, each a mask of the bytes equal to one character,
//    so most candidates die before any other class is built. What survives every test is
//    a match: no byte compares.
//  - The compact token's unbounded segments by carry propagation: adding a bit at the start
//    of a run to the run's mask carries it to the byte after the run's end, and the carry
//    out of bit 63 continues the run in the next block, so no run is ever walked back over.
//  - Hyphenated numbers by their closing edge, exact where the bytes around them are ASCII,
//    the Unicode-aware matcher deciding the rest, once per hyphen.
//
// Masks other than the every-block ones are built at most once per block, on first use,
// and kept for the next block's look back; byte compares confirm at most one candidate per
// run end, so each byte is read a constant number of times whatever the text holds.
//
// The scan is a template on the kernel's classifier, a type local to the kernel's source
// file, so each kernel's copy is its own and compiled for its instruction set. (The AVX2
// kernel includes this header inside its target region, so it holds nothing but the
// template and plain types: an ordinary inline function here would be compiled for AVX2
// there and could be the copy the linker keeps.)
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
#include "scan/rare_bytes.h"
#include "scan/scan_layout.h"

namespace mobrel::detail {

// The masks every block needs, built with its classification.
struct CheapMasks {
  Mask base64url;  // the compact token's body, which holds every key and hex string too
  Mask hyphens;
  bool non_ascii;  // a byte from 0x80 up somewhere in the block
};

// The masks built on request.
enum class ClassMask : unsigned {
  kAlnum,         // the bodies of the "sk-" and "ghp_" keys, which hold the others too
  kUpperOrDigit,  // the AWS key's body
  kHex,
  kDigits,  // ASCII digits
  kNonAscii,
  kKeyRareBytes,    // the bytes of kKeyRareBytes (rare_bytes.h)
  kMarkerRareByte,  // the byte of kMarkerRareByte
  kCount,
};

// Classifier requirements (all static):
//   bool kCheapMasks;     whether the masks below cost no more than keeping them
//   using Classes = ...;  one block's classification, trivially copyable; Classes{} is
//                         that of 64 NUL bytes
//   Classes classify(const std::uint8_t* block, CheapMasks& cheap);  reads exactly 64 bytes
//   template <ClassMask K> Mask mask(const Classes&);
//   template <char C> Mask equal(const Classes&);  the bytes equal to C
//   and where kCheapMasks:
//   template <ClassMask K> bool holds(const Classes&);  whether mask<K> has a bit set
// The block's bytes stay readable until the scan is done.
template <class Classifier>
class MaskScan {
 public:
  MaskScan(std::span<const std::uint8_t> text, const HyphenatedNumber& ssn)
      : text_(text), ssn_(ssn) {
    // Before the text: NUL bytes, which belong to no class, like the edge of the text.
    State& before = states_[1];
    before.classes = typename Classifier::Classes{};
    before.cheap = CheapMasks{0, 0, false};
    before.runs = {};
    before.lazy = {};
    before.known = ~0u;
    before.first_segment_ends = 0;
  }

  bool run() {
    const std::size_t size = text_.size();
    std::size_t base = 0;
    // Two blocks a round, so that which state is current is known while compiling.
    for (; base + 2 * kBlockSize <= size; base += 2 * kBlockSize) {
      if (block<0>(base, text_.data() + base) ||
          block<1>(base + kBlockSize, text_.data() + base + kBlockSize)) {
        return true;
      }
    }
    unsigned parity = 0;
    if (base + kBlockSize <= size) {
      if (block<0>(base, text_.data() + base)) return true;
      base += kBlockSize;
      parity = 1;
    }
    // The rest, then NUL padding (no class, non-word) up to and including byte `size`: the
    // closing edge of a hyphenated number that ends the text.
    alignas(64) std::uint8_t tail[2 * kBlockSize] = {};
    if (size > base) std::memcpy(tail, text_.data() + base, size - base);
    for (std::size_t offset = 0; base + offset <= size; offset += kBlockSize, parity ^= 1) {
      if (parity == 0 ? block<0>(base + offset, tail + offset)
                      : block<1>(base + offset, tail + offset)) {
        return true;
      }
    }
    return false;
  }

 private:
  // The characters of the prefixes and the token's marker, each with a slot for its mask
  // after the class masks.
  static constexpr auto kLiterals = [] {
    std::array<char, 16> chars{};
    std::size_t count = 0;
    for (std::string_view word : {kSk.prefix, kAws.prefix, kGh.prefix, kToken.marker}) {
      for (char c : word) {
        if (std::find(chars.begin(), chars.begin() + count, c) == chars.begin() + count) {
          chars[count++] = c;
        }
      }
    }
    return std::pair(chars, count);
  }();
  static constexpr std::size_t kClassSlots = static_cast<std::size_t>(ClassMask::kCount);
  static constexpr std::size_t kSlots = kClassSlots + kLiterals.second;
  static_assert(kSlots <= 32);

  // A block's masks; those in `lazy` are filled on first use, as `known` records.
  struct State {
    typename Classifier::Classes classes;
    CheapMasks cheap;
    // Bit i of runs[k]: base64url bytes from i - 2^(k+1) + 1 to i.
    std::array<Mask, 4> runs;
    std::array<Mask, kSlots> lazy;
    unsigned known;
    // The bytes just after a run that holds a token's first segment (its possible closing
    // full stop).
    Mask first_segment_ends;
  };

  // Whether run<N> has a bit set, leaving as soon as a doubling leaves none: for tests
  // that usually fail.
  template <int N>
  [[gnu::always_inline]] static inline bool has_run(Mask cur, Mask prev) {
    static_assert(N >= 1 && N <= 64);
    constexpr int P = static_cast<int>(std::bit_floor(static_cast<unsigned>(N)));
    const bool doubled = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ((cur != 0 && (cur &= back<(1 << I)>(cur, prev), prev &= prev << (1 << I), true)) &&
              ...);
    }
    (std::make_index_sequence<std::countr_zero(static_cast<unsigned>(P))>());
    if constexpr (N == P) {
      return doubled && cur != 0;
    } else {
      return doubled && (cur & back<N - P>(cur, prev)) != 0;
    }
  }

  // Bit i: N bytes of the class end at bit i of the current block (N <= 64). Runs of the
  // largest power of two P <= N, by doubling; then two of them, N - P apart, overlap to
  // cover N. Bits of the previous block below 64 - N may be wrong and are never read.
  template <int N>
  [[gnu::always_inline]] static inline Mask run(Mask cur, Mask prev) {
    static_assert(N >= 1 && N <= 64);
    constexpr int P = static_cast<int>(std::bit_floor(static_cast<unsigned>(N)));
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((cur &= back<(1 << I)>(cur, prev), prev &= prev << (1 << I)), ...);
    }
    (std::make_index_sequence<std::countr_zero(static_cast<unsigned>(P))>());
    if constexpr (N == P) {
      return cur;
    } else {
      return cur & back<N - P>(cur, prev);
    }
  }

  // The mask `build` makes of the state's classes, kept for the block's later uses unless
  // the classifier derives masks as cheaply as a look-up of a kept one.
  template <std::size_t Slot, class Build>
  [[gnu::always_inline]] inline Mask memo(State& s, Build build) {
    if constexpr (Classifier::kCheapMasks) {
      return build(s.classes);
    } else {
      if ((s.known >> Slot & 1) == 0) {
        s.lazy[Slot] = build(s.classes);
        s.known |= 1u << Slot;
      }
      return s.lazy[Slot];
    }
  }

  template <ClassMask K>
  Mask mask(State& s) {
    return memo<static_cast<std::size_t>(K)>(
        s, [](const auto& classes) { return Classifier::template mask<K>(classes); });
  }

  // Whether the block holds a byte of class K. A cheap classifier tests its classes without
  // building the mask; otherwise the mask, kept for later uses, answers.
  template <ClassMask K>
  bool holds(State& s) {
    if constexpr (Classifier::kCheapMasks) {
      return Classifier::template holds<K>(s.classes);
    } else {
      return mask<K>(s) != 0;
    }
  }

  // The bytes equal to C, a character of kLiterals.
  template <char C>
  Mask equal(State& s) {
    if constexpr (C == kSsn.separator) {
      return s.cheap.hyphens;
    } else {
      constexpr auto* end = kLiterals.first.begin() + kLiterals.second;
      constexpr std::size_t kSlot =
          kClassSlots + static_cast<std::size_t>(std::find(kLiterals.first.begin(), end, C) -
                                                 kLiterals.first.begin());
      static_assert(kSlot < kSlots);
      return memo<kSlot>(
          s, [](const auto& classes) { return Classifier::template equal<C>(classes); });
    }
  }

  // The states of the current and the previous block trade places after each block:
  // written field by field, never copied whole, since copying a freshly stored state stalls
  // on store forwarding. `Current` is the current block's state.
  template <unsigned Current>
  [[gnu::always_inline]] inline bool block(std::size_t base, const std::uint8_t* bytes) {
    State& cur = states_[Current];
    State& prev = states_[Current ^ 1];
    cur.classes = Classifier::classify(bytes, cur.cheap);
    cur.known = 0;
    cur.first_segment_ends = 0;
    const Mask body = cur.cheap.base64url;
    cur.runs[0] = body & back<1>(body, prev.cheap.base64url);
    cur.runs[1] = cur.runs[0] & back<2>(cur.runs[0], prev.runs[0]);
    cur.runs[2] = cur.runs[1] & back<4>(cur.runs[1], prev.runs[1]);
    cur.runs[3] = cur.runs[2] & back<8>(cur.runs[2], prev.runs[2]);
    const Mask long_runs = cur.runs[3] & back<kShortestRun - 16>(cur.runs[3], prev.runs[3]);
    // Bit e: a hyphen where the first hyphen of a number closing at e would be; written in
    // ASCII, the number has its second hyphen kSecondHyphenBack before e, and non-word bytes
    // at e and kOpeningEdgeBack before it (hyphenated words and runs of separators have
    // hyphens at those distances too, but word bytes around them).
    const Mask first_hyphens = back<kFirstHyphenBack>(cur.cheap.hyphens, prev.cheap.hyphens);
    Mask hyphen_pairs =
        first_hyphens & back<kSecondHyphenBack>(cur.cheap.hyphens, prev.cheap.hyphens);
    if (hyphen_pairs != 0) {
      hyphen_pairs &= ~words(cur) & ~back<kOpeningEdgeBack>(words(cur), words(prev));
    }
    const Mask unsure_hyphens = cur.cheap.non_ascii || prev.cheap.non_ascii ? first_hyphens : 0;
    const bool tokens_open =
        (open_first_ | open_second_) != 0 || (prev.first_segment_ends >> (64 - kMarker)) != 0;
    // Long runs are common enough (identifiers, digests) to be filtered here: a key or a
    // token start needs its rare byte where it would stand; a hex run, a longer run. Blocks
    // without the rare bytes (or hex digits) skip building their masks.
    Mask key_candidates = 0;
    Mask token_candidates = 0;
    Mask hex_candidates = 0;
    if (long_runs != 0) {
      key_and_hex_candidates(cur, prev, long_runs, key_candidates, hex_candidates);
      // Inside a run that already holds a token start, from edge to edge of the block,
      // further starts add nothing. (Elsewhere several starts in one run carry to the same
      // end.)
      if (!(open_first_ != 0 && body == ~Mask{0}) &&
          (holds<ClassMask::kMarkerRareByte>(cur) || holds<ClassMask::kMarkerRareByte>(prev))) {
        token_candidates =
            long_runs & back<kMarkerRareByte.back>(mask<ClassMask::kMarkerRareByte>(cur),
                                                   mask<ClassMask::kMarkerRareByte>(prev));
      }
    }
    // Most blocks end here, on one well-predicted branch.
    if (((key_candidates | token_candidates | hex_candidates | hyphen_pairs | unsure_hyphens) !=
         0) ||
        tokens_open) {
      return unusual_block<Current>(base, key_candidates, token_candidates, hex_candidates,
                                    first_hyphens, hyphen_pairs, unsure_hyphens != 0, tokens_open);
    }
    return false;
  }

  // Keys and hex runs also lie in long runs of word characters, which hyphens break at once
  // ("sk-sk-...", UUIDs), and need their rare bytes (or hex digits) at hand. Cheap presence
  // tests come first where the classifier has them; otherwise the word runs, whose masks
  // are at hand.
  [[gnu::always_inline]] inline void key_and_hex_candidates(State& cur, State& prev, Mask long_runs,
                                                            Mask& keys, Mask& hex) {
    static_assert(kHexRun > 16 && kHexRun <= 32 && kKeyRun <= kHexRun);
    const auto rare = [&] {
      return holds<ClassMask::kKeyRareBytes>(cur) || holds<ClassMask::kKeyRareBytes>(prev);
    };
    const Mask hex_runs = cur.runs[3] & back<kHexRun - 16>(cur.runs[3], prev.runs[3]);
    if constexpr (Classifier::kCheapMasks) {
      // Without rare bytes, the hex digits' test alone, as cheap as the word runs'.
      const bool has_rare = rare();
      const bool word_runs = has_rare && has_run<kKeyRun>(words(cur), words(prev));
      if (word_runs) keys = long_runs & rare_bytes_before(cur, prev);
      if (hex_runs != 0 && (word_runs || !has_rare) && holds<ClassMask::kHex>(cur)) hex = hex_runs;
    } else if (has_run<kKeyRun>(words(cur), words(prev))) {
      if (rare()) keys = long_runs & rare_bytes_before(cur, prev);
      hex = hex_runs;
    }
  }

  // Word characters among ASCII bytes: base64url bytes but the hyphen.
  static Mask words(const State& s) { return s.cheap.base64url & ~s.cheap.hyphens; }

  // Bit i: one of kKeyRareBytes where it would stand if its key's shortest match ended at i.
  [[gnu::always_inline]] inline Mask rare_bytes_before(State& cur, State& prev) {
    const Mask rare = mask<ClassMask::kKeyRareBytes>(cur);
    const Mask prev_rare = mask<ClassMask::kKeyRareBytes>(prev);
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (back<kKeyRareBytes[I].back>(rare, prev_rare) | ...);
    }
    (std::make_index_sequence<kKeyRareBytes.size()>());
  }

  // Inline, though most blocks skip it: a call would cost the blocks that need it (every
  // block of some near misses) more than the whole test, the vector constants and the
  // states' masks all reloaded after it.
  template <unsigned Current>
  [[gnu::always_inline]] inline bool unusual_block(std::size_t base, Mask key_candidates,
                                                   Mask token_candidates, Mask hex_candidates,
                                                   Mask first_hyphens, Mask hyphen_pairs,
                                                   bool unsure_hyphens, bool tokens_open) {
    State& cur = states_[Current];
    State& prev = states_[Current ^ 1];
    if ((key_candidates | hex_candidates) != 0 &&
        keys_match(cur, prev, key_candidates, hex_candidates)) {
      return true;
    }
    if ((token_candidates != 0 || tokens_open) &&
        token_matches(cur, prev, base, token_candidates)) {
      return true;
    }
    return (hyphen_pairs != 0 || unsure_hyphens) &&
           number_matches(cur, prev, base, first_hyphens, hyphen_pairs);
  }

  // Bit i: the characters of `Word` end `Back` bytes before i, among candidates that have
  // its rarest character in place already. The others are tested from the next rarest on
  // (see rare_bytes.h), and only while some candidate is left.
  template <int Back, const std::string_view& Word>
  [[gnu::always_inline]] inline Mask literal_before(State& cur, State& prev, Mask candidates) {
    static constexpr auto kOrder = rarest_first<Word.size()>(Word);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      // The && stops at the first test that leaves no candidate; its value is not needed.
      static_cast<void>(
          ((candidates != 0 &&
            (candidates &= back<Back + static_cast<int>(Word.size() - 1 - kOrder[I + 1])>(
                 equal<Word[kOrder[I + 1]]>(cur), equal<Word[kOrder[I + 1]]>(prev))) != 0) &&
           ...));
    }
    (std::make_index_sequence<Word.size() - 1>());
    return candidates;
  }

  // The long hex run and the three prefixed keys. A key's prefix stands before its body in
  // one base64url run of at least kShortestRun bytes: those runs' ends, with the prefix's
  // rarest character at its place, are the candidates. Only they pay for the alphanumeric
  // mask, and only the survivors of each prefix byte for the next.
  [[gnu::always_inline]] inline bool keys_match(State& cur, State& prev, Mask candidates,
                                                Mask hex_candidates) {
    if (hex_candidates != 0) {
      // A run ending in the block has two hex digits together there, or starts it: a test
      // that spares most blocks of scattered hex letters the previous block's mask.
      const Mask hex = mask<ClassMask::kHex>(cur);
      if ((hex & ((hex << 1) | 1)) != 0 && has_run<kHexRun>(hex, mask<ClassMask::kHex>(prev))) {
        return true;
      }
    }
    if (candidates == 0) return false;
    const Mask sk = rarest_before<kSkSpec>(cur, prev, candidates);
    const Mask aws = rarest_before<kAwsSpec>(cur, prev, candidates);
    const Mask gh = rarest_before<kGhSpec>(cur, prev, candidates);
    if ((sk | aws | gh) == 0) return false;
    const Mask key_runs = run<kKeyRun>(mask<ClassMask::kAlnum>(cur), mask<ClassMask::kAlnum>(prev));
    return prefixed_run<kSkSpec, kSkPrefix, ClassMask::kAlnum>(cur, prev, sk & key_runs) ||
           prefixed_run<kAwsSpec, kAwsPrefix, ClassMask::kUpperOrDigit>(cur, prev,
                                                                        aws & key_runs) ||
           prefixed_run<kGhSpec, kGhPrefix, ClassMask::kAlnum>(cur, prev, gh & key_runs);
  }

  // The candidates with `Run`'s rarest prefix character where it would stand.
  template <const PrefixedRunSpec& Run>
  [[gnu::always_inline]] inline Mask rarest_before(State& cur, State& prev, Mask candidates) {
    constexpr std::size_t kRarest = rarest_first<Run.prefix.size()>(Run.prefix)[0];
    constexpr int kBack = static_cast<int>(Run.min_count + Run.prefix.size() - 1 - kRarest);
    constexpr char kChar = Run.prefix[kRarest];
    return candidates & back<kBack>(equal<kChar>(cur), equal<kChar>(prev));
  }

  // Whether `Run` ends at one of `candidates` (a superset of its ends): its prefix before
  // its body, and a run of the body class as long as its body. (`Prefix` is Run.prefix as
  // an object of its own, which a template argument must be for some compilers.)
  template <const PrefixedRunSpec& Run, const std::string_view& Prefix, ClassMask Body>
  bool prefixed_run(State& cur, State& prev, Mask candidates) {
    constexpr int kBody = static_cast<int>(Run.min_count);
    if (candidates == 0) return false;
    static_assert(Prefix == Run.prefix);
    candidates = literal_before<kBody, Prefix>(cur, prev, candidates);
    if (candidates == 0) return false;
    if constexpr (Body == ClassMask::kAlnum && kBody == kKeyRun) {
      return true;  // the candidates are such runs
    } else {
      return (candidates & run<kBody>(mask<Body>(cur), mask<Body>(prev))) != 0;
    }
  }

  // Compact tokens, from `candidates` (a superset of the ends of token starts). A start (the
  // marker, then min_first body bytes) is carried to the end of its run; if a full stop stands
  // there and the marker follows it, the second segment's run is carried to its own end, and a full
  // stop there completes a match.
  [[gnu::always_inline]] inline bool token_matches(State& cur, State& prev, std::size_t base,
                                                   Mask candidates) {
    const Mask body = cur.cheap.base64url;
    Mask starts = 0;
    static_assert(kToken.min_first == kShortestRun);
    if (candidates != 0) {
      starts = literal_before<kShortestRun, kTokenMarker>(cur, prev, candidates);
    }
    // Starts lie inside body runs, so each sum carries past its run's last byte.
    cur.first_segment_ends = add_with_carry(body, starts, open_first_) & ~body;
    // Bit i: a first segment ended kMarker bytes before i; where a full stop stands there
    // and the marker ends at i, the second segment starts.
    const Mask ends_before_marker = back<kMarker>(cur.first_segment_ends, prev.first_segment_ends);
    const Mask seconds =
        ends_before_marker != 0 ? confirmed(base, ends_before_marker, kDotMarker) : 0;
    if (seconds == 0 && open_second_ == 0) return false;
    // Ends of second segments, confirmed to be full stops.
    const Mask second_ends = add_with_carry(body, seconds, open_second_) & ~body;
    return second_ends != 0 && confirmed(base, second_ends, ".") != 0;
  }

  // The candidates among `candidates` (bit i: a word's last character at base + i) where
  // the bytes are `word` indeed.
  Mask confirmed(std::size_t base, Mask candidates, std::string_view word) const {
    Mask result = 0;
    for (Mask rest = candidates; rest != 0; rest &= rest - 1) {
      const unsigned bit = static_cast<unsigned>(std::countr_zero(rest));
      const std::size_t end = base + bit + 1;  // just after the word
      if (end >= word.size() && end <= text_.size() &&
          std::memcmp(text_.data() + end - word.size(), word.data(), word.size()) == 0) {
        result |= Mask{1} << bit;
      }
    }
    return result;
  }

  // a + b + carry, with the carry out of bit 63 kept for the next block.
  static Mask add_with_carry(Mask a, Mask b, unsigned& carry) {
    Mask sum;
    const bool first = __builtin_add_overflow(a, b, &sum);
    const bool second = __builtin_add_overflow(sum, Mask{carry}, &sum);
    carry = first || second ? 1 : 0;
    return sum;
  }

  // Hyphenated numbers by their closing edge e. Exact when the bytes from e -
  // kOpeningEdgeBack to e are ASCII; otherwise the Unicode-aware matcher decides from the
  // first hyphen.
  bool number_matches(State& cur, State& prev, std::size_t base, Mask first_hyphens,
                      Mask hyphen_pairs) {
    const Mask d = mask<ClassMask::kDigits>(cur);
    const Mask pd = mask<ClassMask::kDigits>(prev);
    const bool near_non_ascii = cur.cheap.non_ascii || prev.cheap.non_ascii;
    // Written in ASCII, a number also has a digit just before its first hyphen.
    if (!near_non_ascii && (hyphen_pairs & back<kFirstHyphenBack + 1>(d, pd)) == 0) return false;
    // The hyphens and edges of `hyphen_pairs`, and the groups as runs of digits ending
    // before each hyphen and before e, all pieced together from one set of runs.
    const DigitRuns runs = digit_runs(d, pd);
    const DigitRuns prev_runs = digit_runs(pd, 0);
    const Mask ascii = hyphen_pairs & digits_ending<kSsnGroupSizes[2], 1>(runs, prev_runs) &
                       digits_ending<kSsnGroupSizes[1], kSecondHyphenBack + 1>(runs, prev_runs) &
                       digits_ending<kSsnGroupSizes[0], kFirstHyphenBack + 1>(runs, prev_runs);
    if (!near_non_ascii) return ascii != 0;
    const Mask n = mask<ClassMask::kNonAscii>(cur);
    const Mask pn = mask<ClassMask::kNonAscii>(prev);
    // Bit e: a byte from 0x80 up among bytes e - kOpeningEdgeBack to e.
    const Mask unsure = ~run<kOpeningEdgeBack + 1>(~n, ~pn);
    if ((ascii & ~unsure) != 0) return true;
    for (Mask edges = first_hyphens & unsure; edges != 0; edges &= edges - 1) {
      const std::size_t hyphen =
          base + static_cast<unsigned>(std::countr_zero(edges)) - kFirstHyphenBack;
      if (ssn_.matches_at_hyphen(text_, hyphen)) return true;
    }
    return false;
  }

  // Runs of 1, 2 and 4 digits ending at each bit: element k holds runs of 2^k. Bits of the
  // previous block's below 2^k - 1 may be wrong, and are never read.
  using DigitRuns = std::array<Mask, 3>;
  [[gnu::always_inline]] static inline DigitRuns digit_runs(Mask cur, Mask prev) {
    const Mask two = cur & back<1>(cur, prev);
    const Mask prev_two = prev & (prev << 1);
    return {cur, two, two & back<2>(two, prev_two)};
  }

  // Bit i: N digits end `Back` bytes before i. The longest run of `runs` that fits ends
  // there, the rest of the N before it.
  template <int N, int Back>
  [[gnu::always_inline]] static inline Mask digits_ending(const DigitRuns& runs,
                                                          const DigitRuns& prev_runs) {
    constexpr int kLevel = std::min(2, std::countr_zero(std::bit_floor(static_cast<unsigned>(N))));
    constexpr int kLength = 1 << kLevel;
    static_assert(Back >= 1 && Back + N <= 64 - 4);
    const Mask piece = back<Back>(runs[kLevel], prev_runs[kLevel]);
    if constexpr (N == kLength) {
      return piece;
    } else {
      return piece & digits_ending<N - kLength, Back + kLength>(runs, prev_runs);
    }
  }

  // The shapes the arithmetic relies on. Prefixes and the marker are base64url bytes, so a
  // pattern's prefix and body form one base64url run; the marker holds no full stop. The
  // ASCII word characters, which hold the keys' bodies and hex digits, are the base64url
  // bytes but the separator.
  static_assert([] {
    for (std::string_view word : {kSk.prefix, kAws.prefix, kGh.prefix, kToken.marker}) {
      for (char c : word) {
        if (!in_class(static_cast<std::uint8_t>(c), kBase64Url) || c == '.') return false;
      }
    }
    return true;
  }());
  static_assert([] {
    for (unsigned c = 0; c < 256; ++c) {
      const auto b = static_cast<std::uint8_t>(c);
      const bool word = in_class(b, kAlnum | kUnderscore);
      if (word != (in_class(b, kBase64Url) && !in_class(b, kHyphen))) return false;
    }
    return in_class(static_cast<std::uint8_t>(kSsn.separator), kHyphen);
  }());

  // Copies of the table's rows and words, to name them as template arguments.
  static constexpr PrefixedRunSpec kSkSpec = kSk;
  static constexpr PrefixedRunSpec kAwsSpec = kAws;
  static constexpr PrefixedRunSpec kGhSpec = kGh;
  static constexpr std::string_view kSkPrefix = kSk.prefix;
  static constexpr std::string_view kAwsPrefix = kAws.prefix;
  static constexpr std::string_view kGhPrefix = kGh.prefix;
  static constexpr std::string_view kTokenMarker = kToken.marker;
  static constexpr std::string_view kDotMarker = ".eyJ";
  static_assert(kDotMarker.substr(1) == kToken.marker);
  static constexpr int kMarker = static_cast<int>(kToken.marker.size());

  std::span<const std::uint8_t> text_;
  const HyphenatedNumber& ssn_;
  State states_[2];
  // Carries of the two token segments' runs out of the previous block.
  unsigned open_first_ = 0;
  unsigned open_second_ = 0;
};

}  // namespace mobrel::detail
