#include "mobrel/policy/evaluator.h"

#include <algorithm>
#include <utility>

#include "mobrel/datalog/evaluate.h"
#include "mobrel/vocabulary.h"
#include "policy/call_arguments.h"
#include "policy/conditions.h"

namespace mobrel {

namespace {

constexpr std::uint64_t kMsPerMinute = 60'000;

// What the policy rules test about the session of one call, gathered once.
struct SessionFacts {
  EventId call_event;
  std::uint64_t now_ms;
  const TraceIndex& trace;
  const SessionSummary& session;
  CallArgumentFacts* arguments;  // null: argument conditions hold, nothing is traced
  const ApprovalCover& approvals;
};

bool names_trust_level(const std::vector<std::string>& names, TrustLevel trust) {
  return std::ranges::find(names, trust_name(trust)) != names.end();
}

// Whether the approval covering the call lifts the rule: only an escalate rule, and, where
// approval_from is checked and stated, only an approval of a trust level it names.
bool lifted_by_approval(const PolicyRule& rule, const ApprovalCover& approvals) {
  if (!approvals.trust || rule.action != PolicyAction::Escalate) return false;
  if (!approvals.enforce_approval_from || !rule.requires_ || !rule.requires_->approval_from)
    return true;
  return names_trust_level(*rule.requires_->approval_from, *approvals.trust);
}

// Holds when more than `count` tool calls of the session were stamped within the window.
bool calls_exceed(const WindowCount& limit, const SessionFacts& call) {
  const std::uint64_t window_ms = std::uint64_t{limit.window_minutes} * kMsPerMinute;
  const std::uint64_t cutoff = call.now_ms > window_ms ? call.now_ms - window_ms : 0;
  return call.session.calls_since_exceed(cutoff, limit.count);
}

bool session_has_content_from(const std::vector<std::string>& names, const SessionFacts& call) {
  for (TrustLevel trust : detail::kTrustLevels)
    if (call.session.has_trust(trust) && detail::names_trust(names, trust)) return true;
  return false;
}

// A `requires` clause holds while the session lacks what it asks for, which is when the
// rule fires.
bool requirement_unmet(const std::optional<RequiresConditions>& requires_clause,
                       const SessionFacts& call) {
  if (!requires_clause) return true;
  // Checked, approval_from is unmet unless an approval lifted the rule, tried before this.
  if (call.approvals.enforce_approval_from && requires_clause->approval_from) return true;
  const auto& names = requires_clause->session_has_input_from;
  if (!names) return false;  // approval_from alone is never met here, and never fires
  if (call.session.empty() || names->empty()) return true;
  return !session_has_content_from(*names, call);
}

// The conditions on the call's own arguments; `traced` receives what argument_from found.
bool arguments_fire(const WhenConditions& when, const SessionFacts& call, std::string& traced) {
  if (when.arguments && call.arguments && !call.arguments->conditions_hold(*when.arguments))
    return false;
  if (!when.argument_from) return true;
  if (!call.arguments) return false;
  std::optional<std::string> found = call.arguments->traced_argument(*when.argument_from);
  if (!found) return false;
  traced = std::move(*found);
  return true;
}

// The conditions on the session and the call's arguments; the rest of a rule's conditions
// are the tool's own.
bool fires_in_session(const PolicyRule& rule, const SessionFacts& call, std::string& traced) {
  const WhenConditions& when = rule.when;
  if (lifted_by_approval(rule, call.approvals)) return false;
  if (when.traced_to && !call.trace.is_traced_to(call.call_event, *when.traced_to)) return false;
  if (when.calls_in_window && !calls_exceed(*when.calls_in_window, call)) return false;
  if (!arguments_fire(when, call, traced)) return false;
  return requirement_unmet(rule.requires_, call);
}

// A rule that fired for an argument's origin names it after its own reason.
Verdict verdict_for(const PolicyRule& rule, const std::string& traced) {
  Verdict verdict;
  verdict.outcome = rule.action == PolicyAction::Escalate ? Outcome::Escalate : Outcome::Deny;
  verdict.rule_id = rule.name;
  if (traced.empty())
    verdict.reason = rule.message ? *rule.message : "Rule " + rule.name + " triggered";
  else
    verdict.reason = rule.message ? *rule.message + ": " + traced : traced;
  return verdict;
}

// The first of the rules that fires, in order; nothing when none does.
template <typename Rules, typename Fires>
std::optional<Verdict> first_firing(const Rules& rules, Fires&& fires) {
  std::string traced;
  for (const PolicyRule& rule : rules) {
    traced.clear();
    if (fires(rule, traced)) return verdict_for(rule, traced);
  }
  return std::nullopt;
}

// The Datalog rules' verdict, or allow.
Verdict datalog_verdict(std::string_view tool, const EventStore& store, const TraceIndex& trace,
                        EventId call_event, const std::vector<DatalogRule>* datalog_rules,
                        ParamPairs param_pairs, const ApprovalCover& approvals) {
  if (datalog_rules == nullptr || datalog_rules->empty()) return Verdict{};
  const DatalogBuiltins builtins{std::move(param_pairs), tool, store, trace, call_event};
  std::optional<Verdict> verdict = evaluate_datalog(*datalog_rules, builtins);
  if (!verdict || (approvals.trust && verdict->outcome == Outcome::Escalate)) return Verdict{};
  return std::move(*verdict);
}

}  // namespace

bool applies_to_tool(const PolicyRule& rule, std::string_view tool, const ToolEntry& entry) {
  const WhenConditions& when = rule.when;
  if (when.tool && *when.tool != tool) return false;
  if (when.category && (!entry.category || *entry.category != *when.category)) return false;
  if (when.risk && !detail::risk_matches(*when.risk, risk_name(entry.risk))) return false;
  // No agent failures are recorded, so a count of them never exceeds any limit.
  return !when.agent_failures_in_window;
}

Verdict unregistered_tool_verdict(std::string_view tool) {
  Verdict verdict;
  verdict.outcome = Outcome::Deny;
  verdict.rule_id = std::string(kUnregisteredToolRuleId);
  verdict.reason = "Tool '" + std::string(tool) + "' is not registered";
  return verdict;
}

Verdict evaluate(std::span<const PolicyRule> rules, EventId call_event, std::string_view tool,
                 const EventStore& store, const TraceIndex& trace, const ToolRegistry& registry,
                 std::span<const EventId> session, const std::vector<DatalogRule>* datalog_rules,
                 std::optional<std::string_view> params) {
  if (!registry.contains(tool)) return unregistered_tool_verdict(tool);
  return evaluate_summarised(rules, call_event, tool, store, trace, registry,
                             SessionSummary(session, store), datalog_rules, params);
}

Verdict evaluate_summarised(std::span<const PolicyRule> rules, EventId call_event,
                            std::string_view tool, const EventStore& store, const TraceIndex& trace,
                            const ToolRegistry& registry, const SessionSummary& session,
                            const std::vector<DatalogRule>* datalog_rules,
                            std::optional<std::string_view> params) {
  const bool datalog = datalog_rules != nullptr && !datalog_rules->empty();
  detail::CallArguments call_arguments(params.value_or(""));
  detail::ArgumentsOfParams arguments(call_arguments);
  return evaluate_summarised(rules, call_event, tool, store, trace, registry, session,
                             datalog_rules, datalog ? datalog_param_pairs(params) : ParamPairs{},
                             &arguments);
}

Verdict evaluate_summarised(std::span<const PolicyRule> rules, EventId call_event,
                            std::string_view tool, const EventStore& store, const TraceIndex& trace,
                            const ToolRegistry& registry, const SessionSummary& session,
                            const std::vector<DatalogRule>* datalog_rules, ParamPairs param_pairs,
                            CallArgumentFacts* arguments) {
  const ToolEntry* entry = registry.find(tool);
  if (entry == nullptr) return unregistered_tool_verdict(tool);
  const ApprovalCover approvals;
  const SessionFacts facts{call_event, store.now_ms(), trace, session, arguments, approvals};
  if (std::optional<Verdict> verdict =
          first_firing(rules, [&](const PolicyRule& rule, std::string& traced) {
            return applies_to_tool(rule, tool, *entry) && fires_in_session(rule, facts, traced);
          }))
    return std::move(*verdict);
  return datalog_verdict(tool, store, trace, call_event, datalog_rules, std::move(param_pairs),
                         approvals);
}

Verdict evaluate_for_tool(const ToolRules& rules, EventId call_event, const EventStore& store,
                          const TraceIndex& trace, const SessionSummary& session,
                          const std::vector<DatalogRule>* datalog_rules, ParamPairs param_pairs,
                          CallArgumentFacts* arguments, const ApprovalCover& approvals) {
  const SessionFacts facts{call_event, store.now_ms(), trace, session, arguments, approvals};
  if (std::optional<Verdict> verdict =
          first_firing(rules.applicable(), [&](const PolicyRule& rule, std::string& traced) {
            return fires_in_session(rule, facts, traced);
          }))
    return std::move(*verdict);
  return datalog_verdict(rules.tool(), store, trace, call_event, datalog_rules,
                         std::move(param_pairs), approvals);
}

}  // namespace mobrel
