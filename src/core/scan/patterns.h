// Recognising credentials and personal data in tool output: six fixed patterns, compiled
// once per process and shared by every engine and thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "scan/compact_token.h"
#include "scan/hyphenated_number.h"
#include "scan/prefixed_run.h"

namespace mobrel {

// True when any of the six patterns occurs somewhere in the bytes. Matching is
// case-sensitive and unanchored; `\d` and `\b` have their Unicode meaning. Bytes that are
// not part of well-formed UTF-8 are read as non-word, non-digit characters (as a lossy
// decoder's U+FFFD), so one stray byte cannot hide a credential elsewhere in the text.
// Linear in the length of the text; keeps no reference to it.
bool matches_suspicious(std::span<const std::uint8_t> bytes);
bool matches_suspicious(std::string_view text);

// The label naming each kind of finding, in the order the patterns are tried:
// "scan:secret_key", "scan:aws_access_key", "scan:github_token", "scan:jwt", "scan:hex_run"
// (a long hexadecimal run: digests and commit ids as well as keys) and "scan:ssn".
// Empty for bytes in which no pattern occurs; linear in the bytes, each pattern once.
std::vector<std::string_view> finding_labels(std::span<const std::uint8_t> bytes);

// The pattern-by-pattern matchers, built from the rows of pattern_table.h, in the order they
// are tried. Each is built by the first call that needs it (one thread builds, concurrent
// callers wait) and never changes afterwards.
const PrefixedRun& api_key_sk();
const PrefixedRun& api_key_aws();
const PrefixedRun& api_key_gh();
const CompactToken& jwt();
const PrefixedRun& long_hex();
const HyphenatedNumber& ssn();

namespace detail {

// The same answer, pattern by pattern in their order, without a one-pass kernel: the
// reference the kernels are tested against.
bool matches_suspicious_by_pattern(std::span<const std::uint8_t> bytes);

}  // namespace detail
}  // namespace mobrel
