// The MCP gateway's one connection to the engine. Every call into the engine made by the
// gateway goes through this class, so that the rest of the gateway is independent of how
// the engine's interface is shaped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mobrel/engine.h"

namespace mobrel::cli {

class GuardedSession {
 public:
  // An engine recording every event as derived from all earlier ones (the input mode of
  // every host-created engine), holding the built-in rules unless told not to.
  explicit GuardedSession(const EngineOptions& options = {});
  // Likewise, writing the session to a journal as `journal` says (synced before each call
  // returns, unless it says otherwise), or resuming it when the file exists; the error text
  // when it cannot.
  static std::variant<std::unique_ptr<GuardedSession>, std::string> with_journal(
      EngineOptions options, JournalOptions journal);
  ~GuardedSession();
  GuardedSession(const GuardedSession&) = delete;
  GuardedSession& operator=(const GuardedSession&) = delete;

  // The loader's error text when the document is not a policy document.
  std::optional<std::string> load_policy(std::string_view yaml);
  void register_tool(std::string_view name, RiskLevel risk,
                     const std::optional<std::string>& category);
  // Operator input recorded in the session, as a person starting the gateway vouches.
  void record_operator_presence();
  Decision propose(std::string_view tool, std::string_view arguments_json);
  // A person's approval (trust user) of the escalated call `call_event`, given through the
  // client; the approval's event, or nothing when the engine refused it.
  std::optional<std::uint64_t> approve(std::uint64_t call_event, std::string_view approver);
  // Whether a person at the client may lift this escalation: not when the rule that escalated
  // names the levels whose approval it takes (approval_from) and user is not among them,
  // whether or not the engine enforces approval_from itself.
  bool user_may_approve(const Verdict& verdict) const;
  void record_result(std::uint64_t call_event, std::string_view output, std::int32_t status);
  // Tool output that carries content from outside: ingested with trust external.
  void ingest_external(std::string_view tool, std::string_view content);
  // Every recorded event in the graph export format, each call's followed by its decision.
  void export_graph(std::ostream& out) const;

 private:
  explicit GuardedSession(std::unique_ptr<Engine> engine)
      : engine_(std::move(engine)), decisions_(engine_->resumed_decisions()) {}

  std::unique_ptr<Engine> engine_;
  std::vector<RecordedDecision> decisions_;  // ascending by call
};

}  // namespace mobrel::cli
