#include "cli/mcp/guarded_session.h"

#include <span>
#include <variant>

#include "mobrel/engine.h"
#include "mobrel/graph/graph_writer.h"

namespace mobrel::cli {
namespace {

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

RiskLevel risk_level(std::string_view risk) {
  if (risk == "low") return RiskLevel::Low;
  if (risk == "high") return RiskLevel::High;
  if (risk == "critical") return RiskLevel::Critical;
  return RiskLevel::Medium;
}

}  // namespace

std::string_view outcome_name(CallVerdict::Outcome outcome) {
  switch (outcome) {
    case CallVerdict::Outcome::Allow:
      return "allow";
    case CallVerdict::Outcome::Deny:
      return "deny";
    case CallVerdict::Outcome::Escalate:
      return "escalate";
  }
  return "deny";
}

GuardedSession::GuardedSession(bool builtin_rules)
    : engine_(builtin_rules ? std::make_unique<Engine>(InputMode::AllSession)
                            : std::make_unique<Engine>(
                                  Engine::new_with_policies(InputMode::AllSession, {}))) {}

GuardedSession::~GuardedSession() = default;

std::optional<std::string> GuardedSession::load_policy(std::string_view yaml) {
  auto loaded = engine_->load_policies_yaml(yaml);
  if (auto* error = std::get_if<std::string>(&loaded)) return *error;
  return std::nullopt;
}

void GuardedSession::register_tool(std::string_view name, std::string_view risk,
                                   const std::optional<std::string>& category) {
  engine_->register_tool(std::string(name), ToolEntry{risk_level(risk), category});
}

void GuardedSession::record_operator_presence() {
  const Metadata metadata{{"channel", "mcp"}, {"sender", "operator"}};
  engine_->ingest(bytes("mcp session opened by operator"), TrustLevel::Operator, &metadata);
}

CallVerdict GuardedSession::propose(std::string_view tool, std::string_view arguments_json) {
  Decision decision = engine_->propose(tool, bytes(arguments_json), std::nullopt, std::nullopt);
  CallVerdict verdict;
  verdict.outcome = decision.verdict.outcome == Outcome::Allow  ? CallVerdict::Outcome::Allow
                    : decision.verdict.outcome == Outcome::Deny ? CallVerdict::Outcome::Deny
                                                        : CallVerdict::Outcome::Escalate;
  verdict.reason = std::move(decision.verdict.reason);
  verdict.rule_id = std::move(decision.verdict.rule_id);
  verdict.event_id = decision.event_id;
  return verdict;
}

void GuardedSession::record_result(std::uint64_t call_event, std::string_view output,
                                   std::int32_t status) {
  engine_->record_result(call_event, bytes(output), status);
}

void GuardedSession::ingest_external(std::string_view tool, std::string_view content) {
  const Metadata metadata{{"channel", "mcp"}, {"sender", std::string(tool)}};
  engine_->ingest(bytes(content), TrustLevel::External, &metadata);
}

void GuardedSession::export_graph(std::ostream& out) const {
  write_graph(engine_->store(), out);
}

}  // namespace mobrel::cli
