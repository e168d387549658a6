#include "cli/mcp/guarded_session.h"

#include <algorithm>
#include <span>
#include <variant>

#include "mobrel/engine.h"
#include "mobrel/graph/graph_writer.h"
#include "mobrel/policy/rule_analysis.h"

namespace mobrel::cli {
namespace {

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

GuardedSession::GuardedSession(const EngineOptions& options)
    : engine_(std::make_unique<Engine>(Engine::from_options(InputMode::AllSession, options))) {}

std::variant<std::unique_ptr<GuardedSession>, std::string> GuardedSession::with_journal(
    EngineOptions options, JournalOptions journal) {
  options.journal = std::move(journal);
  auto made = Engine::open(InputMode::AllSession, options);
  if (auto* error = std::get_if<std::string>(&made)) return *error;
  return std::unique_ptr<GuardedSession>(
      new GuardedSession(std::make_unique<Engine>(std::move(std::get<Engine>(made)))));
}

GuardedSession::~GuardedSession() = default;

std::optional<std::string> GuardedSession::load_policy(std::string_view yaml) {
  auto loaded = engine_->load_policies_yaml(yaml);
  if (auto* error = std::get_if<std::string>(&loaded)) return *error;
  return std::nullopt;
}

void GuardedSession::register_tool(std::string_view name, RiskLevel risk,
                                   const std::optional<std::string>& category) {
  engine_->register_tool(std::string(name), ToolEntry{risk, category});
}

void GuardedSession::record_operator_presence() {
  const Metadata metadata{{"channel", "mcp"}, {"sender", "operator"}};
  engine_->ingest(bytes("mcp session opened by operator"), TrustLevel::Operator, &metadata);
}

Decision GuardedSession::propose(std::string_view tool, std::string_view arguments_json) {
  Decision decision = engine_->propose(tool, bytes(arguments_json), std::nullopt, std::nullopt);
  decisions_.push_back(
      RecordedDecision{decision.event_id, decision.verdict, decision.approval_event});
  return decision;
}

std::optional<std::uint64_t> GuardedSession::approve(std::uint64_t call_event,
                                                     std::string_view approver) {
  auto approved = engine_->approve(call_event, TrustLevel::User, approver);
  if (const EventId* id = std::get_if<EventId>(&approved)) return *id;
  return std::nullopt;
}

bool GuardedSession::user_may_approve(const Verdict& verdict) const {
  if (verdict.outcome != Outcome::Escalate || !verdict.rule_id) return false;
  bool named = false;
  for (const PolicyRule& rule : engine_->rules()) {
    if (rule.name != *verdict.rule_id) continue;
    named = true;
    const std::vector<TrustLevel> levels = lifted_by(rule, ApprovalFromUse::Enforced);
    if (std::find(levels.begin(), levels.end(), TrustLevel::User) == levels.end()) return false;
  }
  return named;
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
  write_graph_with_decisions(engine_->store(), decisions_, out);
}

}  // namespace mobrel::cli
