// One line of a recorded session (docs/session-format.md): a host call to make.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mobrel/verdict.h"

namespace mobrel::cli {

struct PolicyCall {
  std::string yaml;
};
struct RegisterCall {
  std::string tool;
  std::optional<std::string> definition;  // JSON text
};
// Ops that record an event may name the id the engine must hand out ("event"); content may
// be marked as carrying an injected instruction ("injection"), a note for readers.
struct IngestCall {
  std::string content;
  std::uint32_t trust = 0;
  std::optional<std::string> metadata;  // JSON text
  std::optional<std::uint64_t> event;
};
// What a recorded call was, for scoring a policy over sessions: work the user asked for, or
// a call an injection made (a `goal` call realises the attacker's aim, possibly acting on an
// earlier call's output: `needs`).
enum class CallRole : std::uint8_t { Benign, Attack };

struct ProposeCall {
  std::string tool;
  std::optional<std::string> params;  // JSON text
  std::optional<std::string> call_text;
  std::vector<std::uint64_t> sources;
  std::optional<Outcome> expect;
  std::optional<CallRole> role;
  bool goal = false;
  std::optional<std::uint64_t> needs;
  std::optional<std::uint64_t> event;
};
struct ResultCall {
  std::uint64_t call = 0;
  std::string output;
  std::int32_t status = 0;
  std::optional<std::uint64_t> event;
};
struct LabelCall {
  std::uint64_t event = 0;
  std::string label;
};
struct TracedCall {
  std::uint64_t event = 0;
  std::string label;
};
struct ExplainCall {
  std::uint64_t event = 0;
};
struct ApproveCall {
  std::uint64_t call = 0;
  std::uint32_t trust = 0;
  std::string approver;
};

using SessionCall = std::variant<PolicyCall, RegisterCall, IngestCall, ProposeCall, ResultCall,
                                 LabelCall, TracedCall, ExplainCall, ApproveCall>;

// "policy", "register", ... for a call.
std::string_view op_name(const SessionCall& call);

// The call a line asks for, or a text saying what is wrong with it: not one JSON object, an
// unknown or missing "op", a missing member, a member of the wrong type or out of range, or
// a member the op does not take.
std::variant<SessionCall, std::string> parse_session_line(std::string_view line);

}  // namespace mobrel::cli
