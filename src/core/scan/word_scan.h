// The one-pass scan of the 64-bit-word kernel: every pattern found by arithmetic on masks of
// one bit per byte of a 64-byte block, looking back into the previous block's masks:
//
//  - runs of N class bytes ending at each byte, by doubling (runs of 1, 2, 4, ... bytes
//    and-ed with themselves shifted), for N up to 64;
//  - a prefix by the classes of its characters at fixed distances before such a run, the
//    few candidates left confirmed by comparing a handful of bytes;
//  - the compact token's unbounded segments by carry propagation: adding a bit at the start
//    of a run to the run's mask carries it to the byte after the run's end, and the carry
//    out of bit 63 continues the run in the next block, so no run is ever walked back over;
//  - hyphenated numbers by their closing edge, exact where the bytes around them are ASCII,
//    the Unicode-aware matcher deciding the rest, once per hyphen.
//
// Building a mask costs a few operations per 8-byte word, so each block builds three
// (base64url bytes, hyphens, possible digits), and the others only where those call for
// them: the alphanumeric mask for blocks with a long base64url run, the hex and AWS-body
// masks for blocks with a long alphanumeric run, the marker's last character for token
// starts, digits and non-ASCII bytes for hyphens with possible digits beside them. Byte
// compares confirm at most one candidate per run and separator, so each byte is read a
// constant number of times, whatever the text holds.
//
// The scan is a template on the kernel's classifier, a type local to the kernel's source
// file, so that the kernel's copy is its own.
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
  Mask maybe_digits;  // ASCII digits and bytes from 0x80 up, which non-ASCII digits are made of
};

// The masks of blocks that may hold a hyphenated number.
struct NumberMasks {
  Mask digits;  // ASCII digits
  Mask non_ascii;
};

// The masks of blocks that hold a long base64url run.
struct ClassMasks {
  Mask alnum;           // the bodies of the "sk-" and "ghp_" keys, which hold the others too
  Mask upper_or_digit;  // the AWS key's body
  Mask hex;
};

// The shapes the arithmetic below relies on, stated against the pattern table.
// Every run it measures fits in the look back of one block.
static_assert(kGh.min_count + kGh.prefix.size() < 64 && kLongHex.min_count <= 64);
// The separators the key checks test by class: '-' before an "sk-" body, '_' before a
// "ghp_" body; neither is a body character, so a body run starts right after it. The
// underscore is the base64url byte that is neither alphanumeric nor a hyphen.
static_assert(kSk.prefix.back() == '-' && kGh.prefix.back() == '_');
static_assert([] {
  for (unsigned c = 0; c < 256; ++c) {
    const auto b = static_cast<std::uint8_t>(c);
    if ((in_class(b, kBase64Url) && !in_class(b, kAlnum) && !in_class(b, kHyphen)) != (c == '_')) {
      return false;
    }
  }
  return true;
}());
// Prefixes and the token's marker lie inside the class of their run (the AWS prefix in its
// body's class, the marker in base64url), so prefix and body form one run.
static_assert([] {
  for (char c : kAws.prefix) {
    if (!in_class(static_cast<std::uint8_t>(c), kUpperOrDigit)) return false;
  }
  for (char c : kToken.marker) {
    if (!in_class(static_cast<std::uint8_t>(c), kBase64Url)) return false;
  }
  return kToken.marker.find('.') == std::string_view::npos;
}());
static_assert(kSsn.separator == '-');

// Classifier requirements (all static): CheapMasks cheap(const uint8_t* block),
// Mask alnum(const uint8_t* block), ClassMasks classes(const uint8_t* block) (its alnum
// field unused), NumberMasks numbers(const uint8_t* block) and
// Mask equal(const uint8_t* block, char c), each reading exactly 64 bytes.
template <class Classifier>
class WordScan {
 public:
  WordScan(std::span<const std::uint8_t> text, const HyphenatedNumber& ssn)
      : text_(text), ssn_(ssn) {
    State& before = states_[1];
    before.bytes = nullptr;
    before.cheap = CheapMasks{0, 0, 0};
    before.numbers = NumberMasks{0, 0};
    before.have_numbers = true;
    before.classes = ClassMasks{0, 0, 0};
    before.have_alnum = true;
    before.have_classes = true;
    before.marker_ends = 0;
    before.have_marker_ends = true;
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
  // A block's masks; the class masks are filled on first use.
  struct State {
    const std::uint8_t* bytes;
    CheapMasks cheap;
    ClassMasks classes;
    bool have_alnum;  // classes.alnum filled
    bool have_classes;
    Mask marker_ends;  // the token marker's last character
    bool have_marker_ends;
    NumberMasks numbers;
    bool have_numbers;
    // The bytes just after a run that holds a token's first segment (its possible closing
    // full stop).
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

  Mask alnum(State& s) {
    if (!s.have_alnum) {
      s.classes.alnum = Classifier::alnum(s.bytes);
      s.have_alnum = true;
    }
    return s.classes.alnum;
  }

  const ClassMasks& classes(State& s) {
    if (!s.have_classes) {
      const Mask known = alnum(s);
      s.classes = Classifier::classes(s.bytes);
      s.classes.alnum = known;
      s.have_classes = true;
    }
    return s.classes;
  }

  const NumberMasks& numbers(State& s) {
    if (!s.have_numbers) {
      s.numbers = Classifier::numbers(s.bytes);
      s.have_numbers = true;
    }
    return s.numbers;
  }

  Mask marker_ends(State& s) {
    if (!s.have_marker_ends) {
      s.marker_ends = Classifier::equal(s.bytes, kToken.marker.back());
      s.have_marker_ends = true;
    }
    return s.marker_ends;
  }

  // The states of the current and the previous block trade places after each block:
  // written field by field, never copied whole, since copying a freshly stored state stalls
  // on store forwarding.
  [[gnu::always_inline]] inline bool block(std::size_t base, const std::uint8_t* bytes) {
    State& cur = states_[current_];
    State& prev = previous();
    cur.bytes = bytes;
    cur.cheap = Classifier::cheap(bytes);
    cur.have_alnum = false;
    cur.have_classes = false;
    cur.have_marker_ends = false;
    cur.have_numbers = false;
    cur.first_segment_ends = 0;
    // Every pattern but the hyphenated number lies in a long base64url run.
    const Mask long_runs = run<kShortestRun>(cur.cheap.base64url, prev.cheap.base64url);
    // Bit e: the first hyphen of a number written in ASCII whose closing edge is e; any
    // number has a digit, or a byte of a non-ASCII digit, on either side of that hyphen.
    const Mask first_hyphens = back_by(cur.cheap.hyphens, prev.cheap.hyphens, kFirstHyphenBack);
    const Mask numbers =
        first_hyphens &
        back_by(cur.cheap.maybe_digits, prev.cheap.maybe_digits, kFirstHyphenBack + 1) &
        back_by(cur.cheap.maybe_digits, prev.cheap.maybe_digits, kFirstHyphenBack - 1);
    const bool tokens_open = (open_first_ | open_second_) != 0 ||
                             (prev.first_segment_ends >> (64 - kToken.marker.size())) != 0;
    // Most blocks end here, on one well-predicted branch.
    if (((long_runs | numbers) != 0 || tokens_open) &&
        unusual_block(base, long_runs, numbers, tokens_open)) {
      return true;
    }
    current_ ^= 1;
    return false;
  }

  // Out of line, so that the loop over ordinary blocks stays small.
  [[gnu::noinline]] bool unusual_block(std::size_t base, Mask long_runs, Mask numbers,
                                       bool tokens_open) {
    State& cur = states_[current_];
    if (long_runs != 0 && keys_match(base, cur)) return true;
    if ((long_runs != 0 || tokens_open) && token_matches(base, cur, long_runs)) return true;
    return numbers != 0 && number_matches(base, cur, numbers);
  }

  // Bit i: the characters of `word` have the classes they have in `word`'s own text, its
  // last character `Back` bytes before i. Classes told apart: hex, upper case or digit,
  // alphanumeric, base64url. Exact for none but a strong filter: candidates are confirmed
  // by comparing bytes.
  template <std::size_t Back, const std::string_view& kWord>
  Mask classes_before(State& cur, State& prev) {
    const ClassMasks& k = classes(cur);
    const ClassMasks& pk = classes(prev);
    Mask result = ~Mask{0};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((result &= class_signature<Back + kWord.size() - 1 - I, kWord[I]>(cur, prev, k, pk)), ...);
    }
    (std::make_index_sequence<kWord.size()>());
    return result;
  }

  template <std::size_t K, char C>
  [[gnu::always_inline]] inline Mask class_signature(const State& cur, const State& prev,
                                                     const ClassMasks& k, const ClassMasks& pk) {
    constexpr auto byte = static_cast<std::uint8_t>(C);
    const auto pick = [](Mask mask, bool member) { return member ? mask : ~mask; };
    const Mask here = pick(k.hex, in_class(byte, kHex)) &
                      pick(k.upper_or_digit, in_class(byte, kUpperOrDigit)) &
                      pick(k.alnum, in_class(byte, kAlnum)) &
                      pick(cur.cheap.base64url, in_class(byte, kBase64Url));
    if constexpr (K == 0) {
      return here;
    } else {
      const Mask before = pick(pk.hex, in_class(byte, kHex)) &
                          pick(pk.upper_or_digit, in_class(byte, kUpperOrDigit)) &
                          pick(pk.alnum, in_class(byte, kAlnum)) &
                          pick(prev.cheap.base64url, in_class(byte, kBase64Url));
      return back_by(here, before, K);
    }
  }

  // The candidates among `candidates` (bit i: a word's last character at base + i - back)
  // where the bytes are `word` indeed.
  Mask confirmed(std::size_t base, Mask candidates, std::size_t back, std::string_view word) const {
    Mask result = 0;
    for (Mask rest = candidates; rest != 0; rest &= rest - 1) {
      const unsigned bit = static_cast<unsigned>(std::countr_zero(rest));
      const std::size_t end = base + bit + 1 - back;  // just after the word
      if (end >= word.size() && end <= text_.size() &&
          std::memcmp(text_.data() + end - word.size(), word.data(), word.size()) == 0) {
        result |= Mask{1} << bit;
      }
    }
    return result;
  }

  // The long hex run and the three prefixed keys. Straight-line arithmetic, with branches
  // only on rare outcomes: on random text, tests of which runs are long enough would be
  // mispredicted half the time.
  bool keys_match(std::size_t base, State& cur) {
    State& prev = previous();
    // Keys and hex strings lie in long alphanumeric runs; the other classes are built only
    // for blocks that have one.
    const Mask key_runs = run<kKeyRun>(alnum(cur), alnum(prev));
    if (key_runs == 0) return false;
    const ClassMasks& k = classes(cur);
    const ClassMasks& pk = classes(prev);
    const Mask hex = run<kLongHex.min_count>(k.hex, pk.hex);
    // "AKIA" and its body are one run of the body's class.
    const Mask aws = run<kAws.min_length()>(k.upper_or_digit, pk.upper_or_digit) &
                     classes_before<kAws.min_count, kAwsPrefix>(cur, prev);
    // A separator before a body run: rare, and the run starts right after it.
    static_assert(kKeyRun == kSk.min_count);
    const Mask sk = key_runs & back_by(cur.cheap.hyphens, prev.cheap.hyphens, kSk.min_count);
    const Mask underscores = cur.cheap.base64url & ~k.alnum & ~cur.cheap.hyphens;
    const Mask prev_underscores = prev.cheap.base64url & ~pk.alnum & ~prev.cheap.hyphens;
    const Mask gh = key_runs & back_by(underscores, prev_underscores, kGh.min_count);
    if ((hex | aws | sk | gh) == 0) return false;
    if (hex != 0) return true;
    if (aws != 0 && confirmed(base, aws, kAws.min_count, kAws.prefix) != 0) return true;
    if (sk != 0 && confirmed(base, sk, kSk.min_count, kSk.prefix) != 0) return true;
    return gh != 0 && confirmed(base, gh & run<kGh.min_count>(k.alnum, pk.alnum), kGh.min_count,
                                kGh.prefix) != 0;
  }

  // Compact tokens. A start (the marker, then min_first body bytes) is carried to the end
  // of its run; if a full stop stands there and the marker follows it, the second segment's
  // run is carried to its own end, and a full stop there completes a match.
  bool token_matches(std::size_t base, State& cur, Mask long_runs) {
    State& prev = previous();
    const Mask body = cur.cheap.base64url;
    Mask starts = 0;
    // Inside a run that already holds a start, from edge to edge of the block, further
    // starts add nothing.
    if (long_runs != 0 && !(open_first_ != 0 && body == ~Mask{0})) {
      // The marker's last character first: rare, and a single compare.
      static_assert(kToken.min_first == kShortestRun);
      Mask candidates = long_runs & back_by(marker_ends(cur), marker_ends(prev), kToken.min_first);
      if (candidates != 0) {
        candidates &= classes_before<kToken.min_first, kTokenMarker>(cur, prev);
        // One start per run is enough: the carry out of the previous block already stands
        // for one in the run that goes on into this block.
        if (open_first_ != 0) candidates &= ~run_from_start(body);
        starts = first_start_per_run(base, candidates, body);
      }
    }
    // Starts lie inside body runs, so each sum carries past its run's last byte.
    cur.first_segment_ends = add_with_carry(body, starts, open_first_) & ~body;
    // Bit i: a first segment ended kMarker bytes before i; where a full stop stands there
    // and the marker ends at i, the second segment starts.
    constexpr unsigned kMarker = static_cast<unsigned>(kToken.marker.size());
    const Mask ends_before_marker =
        back_by(cur.first_segment_ends, prev.first_segment_ends, kMarker);
    const Mask seconds =
        ends_before_marker != 0 ? confirmed(base, ends_before_marker, 0, kDotMarker) : 0;
    if (seconds == 0 && open_second_ == 0) return false;
    // Ends of second segments, confirmed to be full stops.
    const Mask second_ends = add_with_carry(body, seconds, open_second_) & ~body;
    return second_ends != 0 && confirmed(base, second_ends, 0, ".") != 0;
  }

  // Bits of `body`'s run that starts at bit 0 (none when bit 0 is not in `body`).
  static Mask run_from_start(Mask body) {
    const Mask outside = ~body;
    return outside == 0 ? ~Mask{0} : (outside & (0 - outside)) - 1;
  }

  // The confirmed token starts among `candidates`, the first of each run only: later ones
  // in the same run add nothing, and skipping them bounds the byte compares per block by
  // the number of runs.
  Mask first_start_per_run(std::size_t base, Mask candidates, Mask body) const {
    Mask starts = 0;
    while (candidates != 0) {
      const Mask lowest = candidates & (0 - candidates);
      if (confirmed(base, lowest, kToken.min_first, kToken.marker) == 0) {
        candidates &= candidates - 1;
        continue;
      }
      starts |= lowest;
      // On to the first candidate after the run's end.
      const Mask ends = ~body & ~(lowest - 1);
      if (ends == 0) break;
      candidates &= ~((ends & (0 - ends)) - 1);
    }
    return starts;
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
    const NumberMasks& n = numbers(cur);
    const NumberMasks& pn = numbers(prev);
    const Mask d = n.digits;
    const Mask pd = pn.digits;
    // Word characters among ASCII bytes: the alphanumerics and the underscore, which is
    // the base64url byte that is neither of the others.
    const Mask words = cur.cheap.base64url & ~cur.cheap.hyphens;
    const Mask prev_words = prev.cheap.base64url & ~prev.cheap.hyphens;
    // The groups as runs of digits ending before each hyphen and before e; the hyphens; and
    // non-word bytes at e and before the first digit.
    const Mask ascii = first_hyphens &
                       back_by(cur.cheap.hyphens, prev.cheap.hyphens, kSecondHyphenBack) &
                       digits_ending<kGroups[2], 1>(d, pd) &
                       digits_ending<kGroups[1], kSecondHyphenBack + 1>(d, pd) &
                       digits_ending<kGroups[0], kFirstHyphenBack + 1>(d, pd) & ~words &
                       ~back_by(words, prev_words, kOpeningEdgeBack);
    if ((n.non_ascii | pn.non_ascii) == 0) return ascii != 0;
    // Bit e: a byte from 0x80 up among bytes e - kOpeningEdgeBack to e.
    const Mask unsure = ~run<kOpeningEdgeBack + 1>(~n.non_ascii, ~pn.non_ascii);
    if ((ascii & ~unsure) != 0) return true;
    // The first hyphens come with a possible digit on either side.
    Mask edges = first_hyphens & unsure;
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

  static constexpr std::string_view kAwsPrefix = kAws.prefix;
  static constexpr std::string_view kTokenMarker = kToken.marker;
  static constexpr std::string_view kDotMarker = ".eyJ";
  // The alphanumeric run every key and long hex string holds: its body and the prefix's
  // alphanumeric characters just before it.
  static constexpr unsigned kKeyRun = [] {
    std::size_t shortest = 64;
    for (const PrefixedRunSpec& key :
         {kPatterns.api_key_sk, kPatterns.api_key_aws, kPatterns.api_key_gh, kPatterns.long_hex}) {
      std::size_t tail = 0;
      while (
          tail < key.prefix.size() &&
          in_class(static_cast<std::uint8_t>(key.prefix[key.prefix.size() - 1 - tail]), kAlnum)) {
        ++tail;
      }
      shortest = std::min(shortest, key.min_count + tail);
    }
    return static_cast<unsigned>(shortest);
  }();
  static_assert(kDotMarker.substr(1) == kToken.marker);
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
