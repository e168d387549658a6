// The six suspicious-content patterns as data: every prefix, minimum length and character
// class the matchers use is written here once. The pattern-by-pattern matchers are built
// from these rows, and the one-pass kernels derive their byte classes, offsets and run
// lengths from them (checking at compile time the shapes their vector arithmetic assumes).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace mobrel::detail {

// `prefix` literally, then at least `min_count` characters of `body` (as in AsciiSet).
struct PrefixedRunSpec {
  std::string_view prefix;
  std::string_view body;
  std::size_t min_count;

  constexpr std::size_t min_length() const { return prefix.size() + min_count; }
};

// marker, at least `min_first` body characters, '.', marker, body characters, '.', body
// characters.
struct CompactTokenSpec {
  std::string_view marker;
  std::string_view body;
  std::size_t min_first;
};

// Groups of Unicode decimal digits of these sizes joined by `separator`, standing as a word
// of their own. `ascii_digits` and `ascii_word` are the ASCII members of `\d` and `\w`,
// which the kernels test without decoding.
struct HyphenatedNumberSpec {
  std::array<std::size_t, 3> group_sizes;
  char separator;
  std::string_view ascii_digits;
  std::string_view ascii_word;

  // Bytes of a number written in ASCII.
  constexpr std::size_t ascii_length() const {
    return group_sizes[0] + group_sizes[1] + group_sizes[2] + 2;
  }
};

struct PatternTable {
  PrefixedRunSpec api_key_sk;
  PrefixedRunSpec api_key_aws;
  PrefixedRunSpec api_key_gh;
  CompactTokenSpec jwt;
  PrefixedRunSpec long_hex;
  HyphenatedNumberSpec ssn;
};

// In the order the pattern-by-pattern check tries them; matching is unanchored, so "exactly
// n" and "n or more" body characters are the same test.
inline constexpr PatternTable kPatterns = {
    // sk-[a-zA-Z0-9]{20,}
    .api_key_sk = {"sk-", "a-zA-Z0-9", 20},
    // AKIA[0-9A-Z]{16}
    .api_key_aws = {"AKIA", "0-9A-Z", 16},
    // ghp_[a-zA-Z0-9]{36,}
    .api_key_gh = {"ghp_", "a-zA-Z0-9", 36},
    // eyJ[A-Za-z0-9_-]{20,}\.eyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]*
    .jwt = {"eyJ", "A-Za-z0-9_-", 20},
    // [0-9a-fA-F]{32,}
    .long_hex = {"", "0-9a-fA-F", 32},
    // \b\d{3}-\d{2}-\d{4}\b
    .ssn = {{3, 2, 4}, '-', "0-9", "a-zA-Z0-9_"},
};

// The rows by shorter names, for the kernels.
inline constexpr const PrefixedRunSpec& kSk = kPatterns.api_key_sk;
inline constexpr const PrefixedRunSpec& kAws = kPatterns.api_key_aws;
inline constexpr const PrefixedRunSpec& kGh = kPatterns.api_key_gh;
inline constexpr const CompactTokenSpec& kToken = kPatterns.jwt;
inline constexpr const PrefixedRunSpec& kLongHex = kPatterns.long_hex;
inline constexpr const HyphenatedNumberSpec& kSsn = kPatterns.ssn;

}  // namespace mobrel::detail
