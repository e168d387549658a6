// The exact, scalar half of the AVX2 and 64-bit-word kernels. Their block masks flag the
// few places where a pattern may occur: bytes inside long runs of key characters, the ends
// of long base64url runs, hyphens between possible digits. Each flagged run is examined
// once, and each flagged hyphen costs a bounded look around it, so the scan stays linear
// whatever the text holds.
//
// Defined here rather than in a source file of their own so that each kernel compiles them
// into its block loop: out of line, run-heavy texts (long hex strings) scanned about a
// third slower.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "scan/byte_classes.h"
#include "scan/hyphenated_number.h"
#include "scan/mask_bits.h"
#include "scan/pattern_table.h"

namespace mobrel::detail {

class FlaggedRuns {
 public:
  FlaggedRuns(std::span<const std::uint8_t> text, const HyphenatedNumber& ssn)
      : text_(text), ssn_(ssn) {}

  // Whether a match is among the places flagged in the block at `base`: `keys` holds bytes
  // inside runs long enough for a key or a hex string, `run_ends` the last bytes of runs
  // long enough for most of a token's first segment, `hyphens` the hyphens that may start
  // a hyphenated number. Blocks come in text order.
  bool block_matches(std::size_t base, Mask keys, Mask run_ends, Mask hyphens);

 private:
  bool hyphen_matches(std::size_t hyphen) const;
  bool ascii_number_at(std::size_t hyphen) const;
  bool run_matches(std::size_t pos);
  bool prefixed_run_in(std::size_t begin, std::size_t end) const;
  bool hex_run_in(std::size_t begin, std::size_t end) const;
  bool marker_at(std::size_t pos) const;
  bool token_starts_in(std::size_t begin, std::size_t end) const;

  std::span<const std::uint8_t> text_;
  const HyphenatedNumber& ssn_;
  // Runs before this byte have been examined.
  std::size_t examined_until_ = 0;
};

// Pieces of FlaggedRuns that need no object.
namespace run_checks {

// The shortest run of base64url characters holding a match.
constexpr std::size_t kShortestRun =
    std::min({kSk.min_length(), kAws.min_length(), kGh.min_length(), kLongHex.min_length(),
              kToken.marker.size() + kToken.min_first});

// One step of a run counter: the run of `bits` ending at this byte. A mask rather than a
// branch, which the ends of words would keep mispredicting.
inline std::uint32_t extend(std::uint32_t run, std::uint8_t classes, std::uint8_t bits) {
  return (run + 1) & (std::uint32_t{0} - static_cast<std::uint32_t>((classes & bits) != 0));
}

// A key, with a character of its prefix that is rare in long runs and its body's class.
template <const PrefixedRunSpec& (*kRow)(), char kRare, std::uint8_t kBody>
struct Key {
  static constexpr const PrefixedRunSpec& spec = kRow();
  static constexpr char rare = kRare;
  static constexpr std::uint8_t body = kBody;
  static_assert(spec.prefix.find(rare) != std::string_view::npos);
};

constexpr const PrefixedRunSpec& aws_row() { return kAws; }
constexpr const PrefixedRunSpec& sk_row() { return kSk; }
constexpr const PrefixedRunSpec& gh_row() { return kGh; }

// The key's prefix, found by its rare character, then its body, inside [begin, end).
// Everything about the key is a constant here, so the compares compile to a few loads.
template <class K>
bool key_in(std::span<const std::uint8_t> text, std::size_t begin, std::size_t end) {
  constexpr std::string_view prefix = K::spec.prefix;
  constexpr std::size_t rare_index = prefix.find(K::rare);
  constexpr std::size_t count = K::spec.min_count;
  const std::uint8_t* const data = text.data();
  for (std::size_t pos = begin + rare_index; pos < end; ++pos) {
    const void* found = std::memchr(data + pos, K::rare, end - pos);
    if (found == nullptr) return false;
    pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
    const std::size_t start = pos - rare_index;  // >= begin: pos >= begin + rare_index
    const std::size_t body_start = start + prefix.size();
    if (end - start < prefix.size() + count ||
        std::memcmp(data + start, prefix.data(), prefix.size()) != 0) {
      continue;
    }
    std::size_t n = 0;
    while (n < count && in_class(data[body_start + n], K::body)) ++n;
    if (n == count) return true;
  }
  return false;
}

}  // namespace run_checks

inline bool FlaggedRuns::block_matches(std::size_t base, Mask keys, Mask run_ends, Mask hyphens) {
  for (; hyphens != 0; hyphens &= hyphens - 1) {
    if (hyphen_matches(base + static_cast<unsigned>(std::countr_zero(hyphens)))) return true;
  }
  Mask runs = keys | run_ends;
  // Bytes inside a run already examined add nothing.
  const auto skip_examined = [&] {
    runs &= examined_until_ > base
                ? from_bit(static_cast<unsigned>(std::min<std::size_t>(examined_until_ - base, 64)))
                : ~Mask{0};
  };
  skip_examined();
  while (runs != 0) {
    const auto bit = static_cast<unsigned>(std::countr_zero(runs));
    const std::size_t pos = base + bit;
    // A run flagged for its end alone matters only before a full stop.
    if (((keys >> bit) & 1) == 0 && (pos + 1 >= text_.size() || text_[pos + 1] != '.')) {
      runs &= runs - 1;
      continue;
    }
    if (run_matches(pos)) return true;
    skip_examined();
  }
  return false;
}

// A hyphenated number needs a digit on both sides of its first hyphen; the cheap ASCII test
// rules out nearly every other hyphen. Numbers written in ASCII and standing among ASCII
// characters are settled here; only those near other bytes need the Unicode-aware matcher.
inline bool FlaggedRuns::hyphen_matches(std::size_t hyphen) const {
  auto may_be_digit = [](std::uint8_t byte) { return in_class(byte, kDigit) || byte >= 0x80; };
  if (hyphen == 0 || hyphen + 1 >= text_.size() || !may_be_digit(text_[hyphen - 1]) ||
      !may_be_digit(text_[hyphen + 1])) {
    return false;
  }
  // The bytes a match could span, with the characters on either side of it.
  const std::size_t before = kSsn.group_sizes[0] + 1;
  const std::size_t after = kSsn.ascii_length() - kSsn.group_sizes[0] + 1;
  const std::size_t from = hyphen >= before ? hyphen - before : 0;
  const std::size_t to = std::min(text_.size(), hyphen + after);
  for (std::size_t i = from; i < to; ++i) {
    if (text_[i] >= 0x80) return ssn_.matches_at_hyphen(text_, hyphen);
  }
  return ascii_number_at(hyphen);
}

// The hyphenated number with its first hyphen at `hyphen`, in an all-ASCII window.
inline bool FlaggedRuns::ascii_number_at(std::size_t hyphen) const {
  const auto& groups = kSsn.group_sizes;
  const std::size_t length = kSsn.ascii_length();
  if (hyphen < groups[0] || text_.size() - (hyphen - groups[0]) < length) return false;
  const std::size_t first = hyphen - groups[0];  // the number's first byte
  const std::size_t end = first + length;
  auto digits = [&](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i) {
      if (!in_class(text_[i], kDigit)) return false;
    }
    return true;
  };
  auto word = [&](std::size_t pos) { return in_class(text_[pos], kAlnum | kUnderscore); };
  const std::size_t second_hyphen = hyphen + 1 + groups[1];
  return digits(first, groups[0]) && digits(hyphen + 1, groups[1]) &&
         text_[second_hyphen] == static_cast<std::uint8_t>(kSsn.separator) &&
         digits(second_hyphen + 1, groups[2]) && (first == 0 || !word(first - 1)) &&
         (end == text_.size() || !word(end));
}

// The whole run of base64url characters around `pos`, examined once.
inline bool FlaggedRuns::run_matches(std::size_t pos) {
  std::size_t begin = pos;
  while (begin > 0 && in_class(text_[begin - 1], kBase64Url)) --begin;
  std::size_t end = pos + 1;
  while (end < text_.size() && in_class(text_[end], kBase64Url)) ++end;
  examined_until_ = end;
  return end - begin >= run_checks::kShortestRun &&
         (prefixed_run_in(begin, end) || token_starts_in(begin, end));
}

// The long hex run and the three prefixed keys, all inside [begin, end). Each key's prefix
// holds a character that is rare in long runs ('-', '_', 'K'), found with memchr; the body
// after each one is checked up to its first character outside the body's class. Bodies of
// "sk-" and "ghp_" keys cannot hold the prefix's hyphen or underscore, so those checks
// never overlap; "AKIA" takes four bytes, so each byte is checked for at most four of them.
// Linear either way, and quick on runs without those characters.
inline bool FlaggedRuns::prefixed_run_in(std::size_t begin, std::size_t end) const {
  return run_checks::key_in<run_checks::Key<run_checks::aws_row, 'K', kUpperOrDigit>>(text_, begin,
                                                                                      end) ||
         run_checks::key_in<run_checks::Key<run_checks::sk_row, '-', kAlnum>>(text_, begin, end) ||
         run_checks::key_in<run_checks::Key<run_checks::gh_row, '_', kAlnum>>(text_, begin, end) ||
         hex_run_in(begin, end);
}

inline bool FlaggedRuns::hex_run_in(std::size_t begin, std::size_t end) const {
  if (end - begin < kLongHex.min_count) return false;
  std::uint32_t hex = 0;
  for (std::size_t i = begin; i < end; ++i) {
    hex = run_checks::extend(hex, kByteClasses[text_[i]], kHex);
    if (hex == kLongHex.min_count) return true;
  }
  return false;
}

inline bool FlaggedRuns::marker_at(std::size_t pos) const {
  return text_.size() - pos >= kToken.marker.size() &&
         std::memcmp(text_.data() + pos, kToken.marker.data(), kToken.marker.size()) == 0;
}

// A compact token whose first segment is the end of the run [begin, end): the run's
// earliest marker far enough from its end, a full stop, then a run that starts with the
// marker and ends at another full stop.
inline bool FlaggedRuns::token_starts_in(std::size_t begin, std::size_t end) const {
  if (end >= text_.size() || text_[end] != '.') return false;
  // The earliest marker decides; string_view::find skips ahead with memchr.
  const std::string_view run(reinterpret_cast<const char*>(text_.data()) + begin, end - begin);
  const std::size_t marker = run.find(kToken.marker);
  if (marker == std::string_view::npos ||
      end - begin - marker < kToken.marker.size() + kToken.min_first) {
    return false;
  }
  const std::size_t second = end + 1;
  if (second >= text_.size() || !marker_at(second)) return false;
  std::size_t second_end = second + kToken.marker.size();
  while (second_end < text_.size() && in_class(text_[second_end], kBase64Url)) ++second_end;
  return second_end < text_.size() && text_[second_end] == '.';
}

}  // namespace mobrel::detail
