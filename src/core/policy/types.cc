/*
 * Maps risk and trust levels to lower-case names, and reads a risk level back from a name,
 * ignoring ASCII case.
 */
#include "mobrel/policy/types.h"

#include <array>
#include <iterator>
#include <utility>

namespace mobrel {
namespace {

// Only `text` is folded, so "HIGH" matches "high" but not the reverse; `lower_word` must already
// be lower case.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view risk_name(RiskLevel level) {
  switch (level) {
    case RiskLevel::Low:
      return "low";
    case RiskLevel::Medium:
      return "medium";
    case RiskLevel::High:
      return "high";
    case RiskLevel::Critical:
      return "critical";
  }
  // Only a value cast from outside the enumeration gets here; it has no name.
  return {};
}

RiskLevel risk_from_name(std::string_view name) {
  // Medium is left out of the loop because it is the fallback, so "Medium" and any unrecognized
  // name both give medium.
  for (RiskLevel level : {RiskLevel::Low, RiskLevel::High, RiskLevel::Critical})
    if (equals_ignoring_ascii_case(name, risk_name(level))) return level;
  return RiskLevel::Medium;
}

std::string_view trust_name(TrustLevel level) {
  static constexpr std::string_view kNames[] = {"system", "operator", "user", "external",
                                                "unknown"};
  // Indexed by enumerator value, so the names follow TrustLevel's order; values past the end get
  // an empty view.
  const auto code = static_cast<std::size_t>(level);
  return code < std::size(kNames) ? kNames[code] : std::string_view();
}

}  // namespace mobrel
