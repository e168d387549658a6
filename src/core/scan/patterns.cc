/*
 * Turns the six rows of the pattern table into matchers, each built on first use and then shared,
 * and answers two questions about a byte string. matches_suspicious gives only a yes or no, from
 * the one-pass kernel that detail::chosen_kernel picks. finding_labels runs every matcher in table
 * order and collects a label for each pattern found. detail::matches_suspicious_by_pattern runs
 * the same matchers but stops at the first hit.
 */
#include "scan/patterns.h"

#include "scan/dispatch.h"
#include "scan/pattern_table.h"

namespace mobrel {
namespace {

// Serves only the four PrefixedRunSpec rows; jwt and ssn have differently shaped rows and are
// built inline.
PrefixedRun prefixed_run(const detail::PrefixedRunSpec& shape) {
  return PrefixedRun(shape.prefix, shape.body, shape.min_count);
}

}  // namespace

// Function-local statics: built on first use, under the language's thread-safe one-time
// initialisation, each independently of the others.

const PrefixedRun& api_key_sk() {
  static const PrefixedRun pattern = prefixed_run(detail::kPatterns.api_key_sk);
  return pattern;
}

const PrefixedRun& api_key_aws() {
  static const PrefixedRun pattern = prefixed_run(detail::kPatterns.api_key_aws);
  return pattern;
}

const PrefixedRun& api_key_gh() {
  static const PrefixedRun pattern = prefixed_run(detail::kPatterns.api_key_gh);
  return pattern;
}

const CompactToken& jwt() {
  constexpr const detail::CompactTokenSpec& shape = detail::kPatterns.jwt;
  static const CompactToken pattern(shape.marker, shape.body, shape.min_first);
  return pattern;
}

const PrefixedRun& long_hex() {
  static const PrefixedRun pattern = prefixed_run(detail::kPatterns.long_hex);
  return pattern;
}

const HyphenatedNumber& ssn() {
  // Only the group sizes reach this constructor; the row's separator and ASCII classes are read by
  // the kernels.
  static const HyphenatedNumber pattern(detail::kPatterns.ssn.group_sizes);
  return pattern;
}

bool matches_suspicious(std::span<const std::uint8_t> bytes) {
  // The chosen kernel is always one the processor has.
  return *detail::scan_with(detail::chosen_kernel(), bytes);
}

bool matches_suspicious(std::string_view text) {
  // Reinterprets the characters as unsigned bytes without copying, so the length in bytes is
  // unchanged.
  return matches_suspicious(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// No test ends the list early, so one text can get several labels: "sk-" followed by 40
// hexadecimal digits yields both "scan:secret_key" and "scan:hex_run".
std::vector<std::string_view> finding_labels(std::span<const std::uint8_t> bytes) {
  std::vector<std::string_view> labels;
  if (api_key_sk().found_in(bytes)) labels.push_back("scan:secret_key");
  if (api_key_aws().found_in(bytes)) labels.push_back("scan:aws_access_key");
  if (api_key_gh().found_in(bytes)) labels.push_back("scan:github_token");
  if (jwt().found_in(bytes)) labels.push_back("scan:jwt");
  if (long_hex().found_in(bytes)) labels.push_back("scan:hex_run");
  if (ssn().found_in(bytes)) labels.push_back("scan:ssn");
  return labels;
}

namespace detail {

// The || chain stops at the first pattern found, in table order.
bool matches_suspicious_by_pattern(std::span<const std::uint8_t> bytes) {
  return api_key_sk().found_in(bytes) || api_key_aws().found_in(bytes) ||
         api_key_gh().found_in(bytes) || jwt().found_in(bytes) || long_hex().found_in(bytes) ||
         ssn().found_in(bytes);
}

}  // namespace detail
}  // namespace mobrel
