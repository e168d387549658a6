// Judging one proposed tool call: registration, policy rules, Datalog rules, else allow.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mobrel/datalog/evaluate.h"
#include "mobrel/datalog/rule.h"
#include "mobrel/graph/event_store.h"
#include "mobrel/policy/registry.h"
#include "mobrel/policy/session_summary.h"
#include "mobrel/policy/tool_rules.h"
#include "mobrel/policy/types.h"
#include "mobrel/trace/trace_index.h"
#include "mobrel/verdict.h"

namespace mobrel {

// What rules ask of a proposed call's own arguments; the engine answers from the call's
// parameters and the content of its session.
class CallArgumentFacts {
 public:
  virtual ~CallArgumentFacts() = default;
  // Whether every test of every argument condition holds.
  virtual bool conditions_hold(const std::vector<ArgumentCondition>& conditions) = 0;
  // The first argument value that came from content carrying one of the labels, unvouched,
  // described for a decision ("recipient 'x' first appears in event 3 (external)"); nothing
  // when there is none.
  virtual std::optional<std::string> traced_argument(const std::vector<std::string>& labels) = 0;
};

// The approvals a judgment takes into account.
struct ApprovalCover {
  // The trust level of a person's approval that covers this call, if one does: an escalate
  // rule it may lift does not fire, and neither does an escalation of the Datalog rules. A
  // deny or halt rule is never lifted.
  std::optional<TrustLevel> trust;
  // Whether `requires.approval_from` is checked: a rule stating it fires unless an approval
  // of one of the named trust levels covers the call, and an approval of another level does
  // not lift it. Otherwise the key keeps its old meaning (never checked).
  bool enforce_approval_from = false;
};

inline constexpr std::string_view kUnregisteredToolRuleId = "mobrel.builtin.unregistered-tool";

// The denial of a call whose tool is not registered.
Verdict unregistered_tool_verdict(std::string_view tool);

// Reads the wall clock once, through the store's clock, for the rate windows.
// `datalog_rules` is null when the engine holds none.
Verdict evaluate(std::span<const PolicyRule> rules, EventId call_event, std::string_view tool,
                 const EventStore& store, const TraceIndex& trace, const ToolRegistry& registry,
                 std::span<const EventId> session, const std::vector<DatalogRule>* datalog_rules,
                 std::optional<std::string_view> params);

// The same judgment with the session given by its summary, which the engine keeps as the
// session grows, so that no rule scans the session.
Verdict evaluate_summarised(std::span<const PolicyRule> rules, EventId call_event,
                            std::string_view tool, const EventStore& store, const TraceIndex& trace,
                            const ToolRegistry& registry, const SessionSummary& session,
                            const std::vector<DatalogRule>* datalog_rules,
                            std::optional<std::string_view> params);

// The same judgment with the parameters already read as datalog_param_pairs reads them, for
// a caller that has parsed them for something else in the same pass.
Verdict evaluate_summarised(std::span<const PolicyRule> rules, EventId call_event,
                            std::string_view tool, const EventStore& store, const TraceIndex& trace,
                            const ToolRegistry& registry, const SessionSummary& session,
                            const std::vector<DatalogRule>* datalog_rules, ParamPairs param_pairs,
                            CallArgumentFacts* arguments = nullptr);

// The same judgment for a registered tool whose rules were sorted out beforehand: tries only
// the session conditions of the rules that apply to it.
// `arguments` answers the rules that test the call's arguments; without it, their argument
// conditions hold and no argument counts as traced.
// `approvals` says which approval, if any, covers the call.
Verdict evaluate_for_tool(const ToolRules& rules, EventId call_event, const EventStore& store,
                          const TraceIndex& trace, const SessionSummary& session,
                          const std::vector<DatalogRule>* datalog_rules, ParamPairs param_pairs,
                          CallArgumentFacts* arguments = nullptr,
                          const ApprovalCover& approvals = {});

}  // namespace mobrel
