// The judgment of one proposed tool call, whichever stage reached it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mobrel {

// A rule with action halt yields deny.
enum class Outcome : std::uint8_t { Allow = 0, Deny = 1, Escalate = 2 };

struct Verdict {
  Outcome outcome = Outcome::Allow;
  std::optional<std::string> rule_id;  // none for an allowed call
  std::string reason;                  // empty for an allowed call
};

}  // namespace mobrel
