/*
 * Maps the risk, trust and outcome enumerations to their lower-case names and back. The *_named
 * functions accept only an exact, case-sensitive name and return nothing otherwise, while
 * risk_from_name ignores ASCII case and never fails, falling back to Medium.
 */
#include "mobrel/vocabulary.h"

namespace mobrel {
namespace {

// Only text is folded, so lower_word must already be lower case; texts of different sizes never
// match.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// The value among `values` whose name is exactly `name`.
template <typename Enum, std::size_t N, typename NameOf>
std::optional<Enum> named(std::string_view name, const Enum (&values)[N], NameOf name_of) {
  // Linear search in table order; the first value whose name compares equal wins, and case
  // matters.
  for (Enum value : values)
    if (name_of(value) == name) return value;
  return std::nullopt;
}

// The tables that named searches; each lists every enumerator its name function names, so each
// name maps back to its value.
constexpr RiskLevel kRiskLevels[] = {RiskLevel::Low, RiskLevel::Medium, RiskLevel::High,
                                     RiskLevel::Critical};
constexpr TrustLevel kTrustLevels[] = {TrustLevel::System, TrustLevel::Operator, TrustLevel::User,
                                       TrustLevel::External, TrustLevel::Unknown};
constexpr Outcome kOutcomes[] = {Outcome::Allow, Outcome::Deny, Outcome::Escalate};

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

// Medium is left out of the list because it is the fallback: "MEDIUM", an empty name and any
// unknown name all give Medium.
RiskLevel risk_from_name(std::string_view name) {
  for (RiskLevel level : {RiskLevel::Low, RiskLevel::High, RiskLevel::Critical})
    if (equals_ignoring_ascii_case(name, risk_name(level))) return level;
  return RiskLevel::Medium;
}

std::optional<RiskLevel> risk_named(std::string_view name) {
  return named(name, kRiskLevels, risk_name);
}

std::string_view trust_name(TrustLevel level) {
  switch (level) {
    case TrustLevel::System:
      return "system";
    case TrustLevel::Operator:
      return "operator";
    case TrustLevel::User:
      return "user";
    case TrustLevel::External:
      return "external";
    case TrustLevel::Unknown:
      return "unknown";
  }
  // A value outside the enumeration falls through the switch and gets an empty name.
  return {};
}

std::optional<TrustLevel> trust_named(std::string_view name) {
  return named(name, kTrustLevels, trust_name);
}

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Allow:
      return "allow";
    case Outcome::Deny:
      return "deny";
    case Outcome::Escalate:
      return "escalate";
  }
  return {};
}

std::optional<Outcome> outcome_named(std::string_view name) {
  return named(name, kOutcomes, outcome_name);
}

}  // namespace mobrel
