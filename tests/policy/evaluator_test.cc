/*
 * Tests the policy evaluator on recorded sessions: registration, the default rules, the per-minute
 * call window, rule conditions, actions and order, the requires clause, and the Datalog stage.
 * Every judgment goes through judge, which runs evaluate on the whole rule list and, for a
 * registered tool, evaluate_for_tool with rules sorted for that tool and a session summary,
 * expecting both to agree on outcome, rule id and reason. RecordedSession holds the store, trace,
 * registry, session and clock; s.call records a tool call stamped with the clock before it is
 * judged, so the call counts in its own window.
 */
#include "mobrel/policy/evaluator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mobrel/policy/defaults.h"
#include "policy/session_fixture.h"

namespace mobrel {
namespace {

using testing::kExternal;
using testing::kOperator;
using testing::kSystem;
using testing::kUnknown;
using testing::kUser;
using testing::RecordedSession;

// The id and reason the default rate-limit rule gives once more than 30 calls fall in a minute.
constexpr std::string_view kRateLimitId = "mobrel.default.rate-limit";
constexpr std::string_view kRateLimitReason = "Tool call rate limit exceeded (30/min)";
// One minute in milliseconds, the unit of the session clock.
constexpr std::uint64_t kMinute = 60'000;

// The call must exist in the store and hold a ToolCallPayload; its tool name is returned as a
// view.
std::string_view tool_of(const RecordedSession& s, EventId call) {
  return s.store.find(call)->payload.get<ToolCallPayload>().tool;
}

// The judgment of the whole rule list. For a registered tool, the judgment from the rules
// sorted out for that tool beforehand must be the same, and is checked on every call.
Verdict judge(const std::vector<PolicyRule>& rules, const RecordedSession& s, EventId call,
              const std::vector<DatalogRule>* datalog = nullptr,
              std::optional<std::string_view> params = "{}") {
  const std::string_view tool = tool_of(s, call);
  Verdict verdict =
      evaluate(rules, call, tool, s.store, s.trace, s.registry, s.session, datalog, params);
  // Only a registered tool has an entry to build ToolRules from; an unregistered one is judged by
  // evaluate alone.
  if (const ToolEntry* entry = s.registry.find(tool)) {
    // The per-tool path takes the parameters as pairs made by datalog_param_pairs and a
    // SessionSummary instead of the raw session, so both conversions must preserve the verdict.
    const Verdict per_tool =
        evaluate_for_tool(ToolRules(rules, tool, *entry), call, s.store, s.trace,
                          SessionSummary(s.session, s.store), datalog, datalog_param_pairs(params));
    EXPECT_EQ(per_tool.outcome, verdict.outcome) << "tool " << tool;
    EXPECT_EQ(per_tool.rule_id, verdict.rule_id) << "tool " << tool;
    EXPECT_EQ(per_tool.reason, verdict.reason) << "tool " << tool;
  }
  return verdict;
}

// An allow carries neither a rule id nor a reason.
void expect_allowed(const Verdict& verdict) {
  EXPECT_EQ(verdict.outcome, Outcome::Allow);
  EXPECT_FALSE(verdict.rule_id.has_value());
  EXPECT_EQ(verdict.reason, "");
}

void expect_verdict(const Verdict& verdict, Outcome outcome, std::string_view rule_id,
                    std::string_view reason) {
  EXPECT_EQ(verdict.outcome, outcome);
  EXPECT_EQ(verdict.rule_id, std::optional<std::string>(rule_id));
  EXPECT_EQ(verdict.reason, reason);
}

// Builds the `when` of a rule, one condition at a time.
struct When {
  WhenConditions conditions;
  When& tool(std::string v) { return set(conditions.tool, std::move(v)); }
  When& category(std::string v) { return set(conditions.category, std::move(v)); }
  When& traced_to(std::string v) { return set(conditions.traced_to, std::move(v)); }
  When& risk(RiskCondition v) { return set(conditions.risk, std::move(v)); }
  When& agent_id(std::string v) { return set(conditions.agent_id, std::move(v)); }
  When& calls_in_window(WindowCount v) { return set(conditions.calls_in_window, v); }
  When& agent_failures_in_window(WindowCount v) {
    return set(conditions.agent_failures_in_window, v);
  }
  // Converts implicitly so a When chain can stand wherever WhenConditions is expected, as in rule.
  operator WhenConditions() const { return conditions; }

 private:
  // Assigns and returns the builder so setters chain; setting a field again replaces its value.
  template <typename Field, typename V>
  When& set(Field& field, V value) {
    field = std::move(value);
    return *this;
  }
};

RequiresConditions input_from(std::vector<std::string> names) {
  RequiresConditions requires_clause;
  requires_clause.session_has_input_from = std::move(names);
  return requires_clause;
}

RequiresConditions approval_from(std::string who) {
  RequiresConditions requires_clause;
  requires_clause.approval_from = std::vector<std::string>{std::move(who)};
  return requires_clause;
}

// Deny is the default action, with no message and no requires clause unless given.
PolicyRule rule(std::string name, WhenConditions when, PolicyAction action = PolicyAction::Deny,
                std::optional<std::string> message = std::nullopt,
                std::optional<RequiresConditions> requires_clause = std::nullopt) {
  PolicyRule rule;
  rule.name = std::move(name);
  rule.when = std::move(when);
  rule.action = action;
  rule.message = std::move(message);
  rule.requires_ = std::move(requires_clause);
  return rule;
}

// A rule that fires for every call of a registered tool.
PolicyRule catch_all(std::string name) {
  // Only agent_id is set, and agent_id is never compared, so nothing in the when stops the rule.
  return rule(std::move(name), When().agent_id("any-agent"));
}

// ---- registration ----

TEST(EvaluateTest, UnregisteredToolIsDeniedBeforeAnyRule) {
  RecordedSession s;
  // Registry lookup is case-sensitive: with X registered, a call of x is unregistered.
  s.registry.insert("X", ToolEntry{});
  const EventId call = s.call("x");
  // This Datalog rule has an empty body and so concludes escalate outright; the call is still
  // denied, so the registration check comes before the rules and before Datalog.
  const std::vector<DatalogRule> datalog = {
      DatalogRule{Atom{"escalate", {}}, {}},
  };
  expect_verdict(judge({catch_all("always")}, s, call, &datalog), Outcome::Deny,
                 "mobrel.builtin.unregistered-tool", "Tool 'x' is not registered");

  // An empty tool name is checked like any other and quoted as empty.
  const EventId nameless = s.call("");
  expect_verdict(judge({}, s, nameless), Outcome::Deny, "mobrel.builtin.unregistered-tool",
                 "Tool '' is not registered");
}

// ---- the built-in rules ----

struct BuiltinCase {
  const char* name;
  ToolEntry tool;
  std::vector<std::pair<TrustLevel, LabelSet>> inputs;  // content recorded before the call
  std::optional<std::string> rule_id;                   // absent: allowed
  std::string reason;
};

// gtest prints a parameter through PrintTo, so failures and test listings show the row name
// instead of the row's bytes.
void PrintTo(const BuiltinCase& c, std::ostream* out) { *out << c.name; }

class BuiltinRulesTest : public ::testing::TestWithParam<BuiltinCase> {};

// Each row registers one tool under the name tool, records its inputs as session content in order,
// and judges a fresh call under the default rules.
TEST_P(BuiltinRulesTest, JudgesTheCall) {
  const BuiltinCase& c = GetParam();
  RecordedSession s;
  s.registry.insert("tool", c.tool);
  for (const auto& [trust, labels] : c.inputs) s.content(trust, labels);
  const Verdict verdict = judge(default_rules(), s, s.call("tool"));
  if (!c.rule_id) {
    expect_allowed(verdict);
  } else {
    expect_verdict(verdict, Outcome::Deny, *c.rule_id, c.reason);
  }
}

// Medium risk in the category network_outbound, spelled exactly as the outbound rules compare it.
const ToolEntry kOutbound{RiskLevel::Medium, "network_outbound"};
const std::string kExternalTrace = "mobrel.default.external-trace-containment";
const std::string kExternalTraceReason =
    "Outbound network action blocked: data traces to external source";
const std::string kCredential = "mobrel.default.credential-exposure-block";
const std::string kCredentialReason = "Outbound action blocked: data contains detected credentials";
const std::string kTainted = "mobrel.default.tainted-data-block";
const std::string kTaintedReason =
    "Action blocked: data contains detected sensitive content (credentials, PII)";
const std::string kGating = "mobrel.default.high-risk-gating";
const std::string kGatingReason = "High-risk tool requires recorded user input in session";

// The rows show the default rules and their order: external, local_sensitive and injected labels
// on network_outbound hit the external, local-sensitive and credential rules, external winning
// when external and injected come together; injected data on any other tool, or one without a
// category, hits the tainted-data rule; external data outside the exact category passes; high and
// critical tools are denied until the session has user or operator input, system, external and
// unknown input not counting.
INSTANTIATE_TEST_SUITE_P(
    Rows, BuiltinRulesTest,
    ::testing::Values(
        BuiltinCase{"external_outbound",
                    kOutbound,
                    {{kExternal, {"external"}}},
                    kExternalTrace,
                    kExternalTraceReason},
        BuiltinCase{"local_sensitive_outbound",
                    kOutbound,
                    {{kUser, {"local_sensitive"}}},
                    "mobrel.default.local-sensitive-containment",
                    "Outbound network action blocked: data traces to local sensitive source"},
        BuiltinCase{"injected_outbound_is_credential_exposure",
                    kOutbound,
                    {{kUser, {"injected"}}},
                    kCredential,
                    kCredentialReason},
        BuiltinCase{"external_and_injected_outbound_first_rule_wins",
                    kOutbound,
                    {{kExternal, {"external", "injected"}}},
                    kExternalTrace,
                    kExternalTraceReason},
        BuiltinCase{"injected_other_category",
                    ToolEntry{RiskLevel::Medium, "filesystem"},
                    {{kUser, {"injected"}}},
                    kTainted,
                    kTaintedReason},
        BuiltinCase{"injected_without_category",
                    ToolEntry{},
                    {{kUser, {"injected"}}},
                    kTainted,
                    kTaintedReason},
        BuiltinCase{"external_other_category",
                    ToolEntry{RiskLevel::Low, "filesystem"},
                    {{kExternal, {"external"}}},
                    std::nullopt,
                    ""},
        BuiltinCase{"external_category_in_other_case",
                    ToolEntry{RiskLevel::Medium, "Network_Outbound"},
                    {{kExternal, {"external"}}},
                    std::nullopt,
                    ""},
        BuiltinCase{"clean_outbound", kOutbound, {{kUser, {}}}, std::nullopt, ""},
        BuiltinCase{"high_without_input",
                    ToolEntry{RiskLevel::High, std::nullopt},
                    {},
                    kGating,
                    kGatingReason},
        BuiltinCase{"critical_without_input",
                    ToolEntry{RiskLevel::Critical, "exec"},
                    {},
                    kGating,
                    kGatingReason},
        BuiltinCase{"high_after_user_input",
                    ToolEntry{RiskLevel::High, std::nullopt},
                    {{kUser, {}}},
                    std::nullopt,
                    ""},
        BuiltinCase{"critical_after_operator_input",
                    ToolEntry{RiskLevel::Critical, std::nullopt},
                    {{kOperator, {}}},
                    std::nullopt,
                    ""},
        BuiltinCase{"high_with_only_system_input",
                    ToolEntry{RiskLevel::High, std::nullopt},
                    {{kSystem, {}}},
                    kGating,
                    kGatingReason},
        BuiltinCase{"high_with_external_and_unknown_input",
                    ToolEntry{RiskLevel::High, std::nullopt},
                    {{kExternal, {}}, {kUnknown, {}}},
                    kGating,
                    kGatingReason},
        BuiltinCase{"high_with_untrusted_then_user_input",
                    ToolEntry{RiskLevel::High, std::nullopt},
                    {{kSystem, {}}, {kExternal, {}}, {kUser, {}}},
                    std::nullopt,
                    ""},
        BuiltinCase{"medium_is_not_gated", ToolEntry{}, {}, std::nullopt, ""},
        BuiltinCase{
            "low_is_not_gated", ToolEntry{RiskLevel::Low, std::nullopt}, {}, std::nullopt, ""}),
    [](const ::testing::TestParamInfo<BuiltinCase>& info) { return info.param.name; });

TEST(EvaluateTest, HighRiskGatingLooksOnlyAtContentOfTheSession) {
  RecordedSession s;
  s.registry.insert("deploy", ToolEntry{RiskLevel::High, std::nullopt});
  // User content in the store but not in the session, and tool output in the session,
  // satisfy nothing.
  ContentPayload outside;
  outside.trust = kUser;
  s.store.insert(outside, {});
  s.result("deploy");
  expect_verdict(judge(default_rules(), s, s.call("deploy")), Outcome::Deny, kGating,
                 kGatingReason);
}

// ---- the rate window ----

class RateLimitTest : public ::testing::Test {
 protected:
  // Low risk keeps high-risk gating from firing, so these tests observe the rate limit.
  void SetUp() override {
    for (const char* tool : {"a", "b", "c"}) {
      s_.registry.insert(tool, ToolEntry{RiskLevel::Low, std::nullopt});
    }
  }
  // Records a call at the current s_.now and judges it; the call stays recorded whatever the
  // verdict.
  Verdict propose(const char* tool) { return judge(rules_, s_, s_.call(tool)); }

  RecordedSession s_;
  const std::vector<PolicyRule> rules_ = default_rules();
};

TEST_F(RateLimitTest, ThirtyCallsAMinuteThenDeniedUntilOldCallsLeaveTheWindow) {
  const std::uint64_t t0 = s_.now;
  // Thirty calls one second apart, t0 to t0+29000, all within one minute and all allowed.
  for (int i = 0; i < 30; ++i) {
    s_.now = t0 + i * 1000;
    expect_allowed(propose("a"));
  }
  s_.now = t0 + 30'000;
  // The 31st call in the minute, itself included, exceeds 30.
  expect_verdict(propose("a"), Outcome::Deny, kRateLimitId, kRateLimitReason);
  // A retry is recorded as well, and so keeps the window full.
  s_.now = t0 + 31'000;
  expect_verdict(propose("a"), Outcome::Deny, kRateLimitId, kRateLimitReason);

  // 32 calls stamped t0 .. t0+31000. At t0+62001 the window starts after the call of
  // t0+2000: 29 earlier calls and this one make 30.
  s_.now = t0 + 62'001;
  expect_allowed(propose("a"));
}

TEST_F(RateLimitTest, CallsOlderThanTheWindowDoNotCount) {
  const std::uint64_t t0 = s_.now;
  // Only the recording matters here; the verdicts of these 40 are not checked.
  for (int i = 0; i < 40; ++i) propose("a");  // all at t0
  s_.now = t0 + kMinute;                      // the cutoff is t0: all 40 still count
  expect_verdict(propose("a"), Outcome::Deny, kRateLimitId, kRateLimitReason);
  s_.now = t0 + kMinute + 1;  // they have left; the denied call of t0+kMinute has not
  expect_allowed(propose("a"));
}

TEST_F(RateLimitTest, ToolsShareTheCountAndOnlyCallsOfTheSessionCount) {
  // Tool calls recorded outside the session are not counted, nor are content and results.
  for (int i = 0; i < 50; ++i)
    s_.store.insert(ToolCallPayload{s_.store.intern("a"), {}, {}, {}, 0}, {});
  // Thirty calls rotating over three tools fill one shared count, so the 31st, on c, is denied
  // though c has been called only ten times; content and results recorded between calls add
  // nothing.
  const char* tools[] = {"a", "b", "c"};
  for (int i = 0; i < 30; ++i) {
    s_.content(kUser);
    s_.result("a");
    expect_allowed(propose(tools[i % 3]));
  }
  expect_verdict(propose("c"), Outcome::Deny, kRateLimitId, kRateLimitReason);
}

struct WindowCase {
  const char* name;
  // {count, window in minutes}: the rule fires when more than count calls are stamped at or after
  // now minus the window.
  WindowCount limit;
  std::vector<std::uint64_t> call_times;  // clock readings when the calls are recorded
  std::uint64_t judged_at;                // clock reading while the last call is judged
  bool fires;
};

void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

class CallsInWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(CallsInWindowTest, CountsCallsStampedWithinTheWindow) {
  const WindowCase& c = GetParam();
  RecordedSession s;
  s.registry.insert("a", ToolEntry{});
  const std::vector<PolicyRule> rules = {rule("limit", When().calls_in_window(c.limit))};
  EventId last = 0;
  // Each call takes the clock reading when it is recorded; the clock moves to judged_at only for
  // the judgment, so calls may lie after it.
  for (std::uint64_t t : c.call_times) {
    s.now = t;
    last = s.call("a");
  }
  s.now = c.judged_at;
  EXPECT_EQ(judge(rules, s, last).outcome, c.fires ? Outcome::Deny : Outcome::Allow);
}

// A base clock reading larger than every window but the saturating ones, so cutoffs computed from
// it stay above zero.
constexpr std::uint64_t T = 1'700'000'000'000;

// The cutoff is inclusive and a zero-minute window keeps only calls of the current millisecond or
// later. Example: count 1, window 1, calls at T−60000 and T, judged at T: the cutoff is T−60000,
// both count, 2 > 1, so it fires; moved to T−60001 the first drops out. A cutoff below zero
// saturates at 0, so every call counts, even calls stamped after the clock.
INSTANTIATE_TEST_SUITE_P(
    Rows, CallsInWindowTest,
    ::testing::Values(
        WindowCase{"count0_window0_call_in_this_ms", {0, 0}, {T}, T, true},
        WindowCase{"count0_window0_call_a_ms_ago", {0, 0}, {T}, T + 1, false},
        WindowCase{"count1_window0_two_calls_same_ms", {1, 0}, {T, T}, T, true},
        WindowCase{"count1_window0_two_calls_adjacent_ms", {1, 0}, {T - 1, T}, T, false},
        WindowCase{"count1_window1_at_cutoff", {1, 1}, {T - kMinute, T}, T, true},
        WindowCase{"count1_window1_before_cutoff", {1, 1}, {T - kMinute - 1, T}, T, false},
        // 100000 minutes is 6e9 ms: the window must be computed in 64 bits.
        WindowCase{"window_beyond_32_bits",
                   {1, 100'000},
                   {4'000'000'000, 9'000'000'000},
                   9'000'000'000,
                   true},
        WindowCase{"largest_window_saturates_at_zero", {1, 4'294'967'295u}, {1, T}, T, true},
        // A clock before the epoch reads 0: every call is inside every window.
        WindowCase{"clock_before_epoch", {1, 1}, {T - 10 * kMinute, T}, 0, true}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return info.param.name; });

// Passing {} as the session to evaluate leaves no call to count, so even a zero limit does not
// fire; judge passes the recorded session, where the call counts itself and 1 > 0.
TEST(EvaluateTest, EmptySessionNeverExceedsAWindow) {
  RecordedSession s;
  s.registry.insert("a", ToolEntry{});
  const EventId call = s.call("a");
  const std::vector<PolicyRule> rules = {rule("limit", When().calls_in_window(WindowCount{0, 1}))};
  expect_allowed(evaluate(rules, call, "a", s.store, s.trace, s.registry, {}, nullptr, "{}"));
  EXPECT_EQ(judge(rules, s, call).outcome, Outcome::Deny);
}

// ---- rule conditions, actions and order ----

TEST(EvaluateTest, ActionsAndReasons) {
  RecordedSession s;
  s.registry.insert("shell", ToolEntry{});
  const EventId call = s.call("shell");
  struct Case {
    PolicyAction action;
    std::optional<std::string> message;
    Outcome outcome;
    const char* reason;
  };
  // Halt reports as Deny. A missing message becomes "Rule <name> triggered", but an empty one is
  // kept as an empty reason.
  const std::vector<Case> cases = {
      {PolicyAction::Deny, "no shell", Outcome::Deny, "no shell"},
      {PolicyAction::Escalate, "ask first", Outcome::Escalate, "ask first"},
      {PolicyAction::Halt, "stop", Outcome::Deny, "stop"},
      {PolicyAction::Halt, std::nullopt, Outcome::Deny, "Rule org.halt triggered"},
      {PolicyAction::Escalate, std::nullopt, Outcome::Escalate, "Rule org.halt triggered"},
      {PolicyAction::Deny, "", Outcome::Deny, ""},
  };
  for (const Case& c : cases) {
    const std::vector<PolicyRule> rules = {
        rule("org.halt", When().tool("shell"), c.action, c.message)};
    SCOPED_TRACE(c.reason);
    expect_verdict(judge(rules, s, call), c.outcome, "org.halt", c.reason);
  }
}

TEST(EvaluateTest, FirstFiringRuleDecidesAndLaterRulesNeverOverride) {
  RecordedSession s;
  s.registry.insert("shell", ToolEntry{RiskLevel::Critical, "exec"});
  const EventId call = s.call("shell");
  // The first rule whose conditions all hold decides: skipped never matches, first escalates, and
  // the harsher second is never reached.
  const std::vector<PolicyRule> rules = {
      rule("skipped", When().tool("other")),
      rule("first", When().category("exec"), PolicyAction::Escalate),
      rule("second", When().tool("shell"), PolicyAction::Halt, "harsher"),
  };
  expect_verdict(judge(rules, s, call), Outcome::Escalate, "first", "Rule first triggered");
}

TEST(EvaluateTest, WhenConditionsCompareExactly) {
  RecordedSession s;
  s.registry.insert("shell", ToolEntry{RiskLevel::High, "exec"});
  s.registry.insert("plain", ToolEntry{RiskLevel::High, std::nullopt});
  // Content labeled external, recorded before both calls, is what traced_to("external") finds.
  s.content(kUser, {"external"});
  const EventId shell = s.call("shell");
  const EventId plain = s.call("plain");
  using List = RiskCondition::List;
  struct Case {
    const char* name;
    WhenConditions when;
    bool fires_for_shell;
  };
  // Each condition compares exact, case-sensitive text: the risk hi does not match high, a list
  // must contain the level's name exactly, and an empty list matches nothing. Conditions combine
  // by and, and a when with nothing set, or only agent_id, fires.
  const std::vector<Case> cases = {
      {"tool", When().tool("shell"), true},
      {"tool in other case", When().tool("Shell"), false},
      {"category", When().category("exec"), true},
      {"category in other case", When().category("Exec"), false},
      {"traced_to", When().traced_to("external"), true},
      {"traced_to in other case", When().traced_to("External"), false},
      {"risk single", When().risk(RiskCondition{"high"}), true},
      {"risk single in other case", When().risk(RiskCondition{"High"}), false},
      {"risk prefix", When().risk(RiskCondition{"hi"}), false},
      {"risk list", When().risk(RiskCondition{List{"critical", "high"}}), true},
      {"risk list without the level", When().risk(RiskCondition{List{"low", "HIGH"}}), false},
      {"risk empty list", When().risk(RiskCondition{List{}}), false},
      {"all conditions", When().tool("shell").category("exec").traced_to("external"), true},
      {"one failing condition among holding ones",
       When().tool("shell").category("exec").traced_to("injected"), false},
      {"agent_id is not tested", When().agent_id("someone-else"), true},
      {"no condition at all", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<PolicyRule> rules = {rule("r", c.when)};
    // rule defaults to Deny, so a firing rule shows as Deny here.
    EXPECT_EQ(judge(rules, s, shell).outcome, c.fires_for_shell ? Outcome::Deny : Outcome::Allow);
  }
  // A tool without a category fails every category condition.
  EXPECT_EQ(judge({rule("r", When().category(""))}, s, plain).outcome, Outcome::Allow);
  // agent_id alone still fires for plain, so the allow just above comes from the category check.
  EXPECT_EQ(judge({rule("r", When().agent_id("a"))}, s, plain).outcome, Outcome::Deny);

  // A level outside the enumeration (only embedding code can make one) has no name.
  s.registry.insert("odd", ToolEntry{static_cast<RiskLevel>(9), std::nullopt});
  const EventId odd = s.call("odd");
  // Neither the empty name alone nor a list holding it matches a level without a name.
  EXPECT_EQ(judge({rule("r", When().risk(RiskCondition{""}))}, s, odd).outcome, Outcome::Allow);
  EXPECT_EQ(judge({rule("r", When().risk(RiskCondition{List{""}}))}, s, odd).outcome,
            Outcome::Allow);
}

TEST(EvaluateTest, ConditionsThatNeverHold) {
  RecordedSession s;
  s.registry.insert("shell", ToolEntry{});
  s.content(kUser);
  const EventId call = s.call("shell");
  // Neither a failures count, a requires clause with only approval_from, nor an empty requires
  // clause fires in this session, and an empty rule list allows as well.
  const std::vector<PolicyRule> rules = {
      rule("failures", When().agent_failures_in_window(WindowCount{0, 60})),
      rule("approval_only", {}, PolicyAction::Deny, std::nullopt, approval_from("admin")),
      rule("empty_requires", {}, PolicyAction::Deny, std::nullopt, RequiresConditions{}),
  };
  expect_allowed(judge(rules, s, call));
  expect_allowed(judge({}, s, call));
}

TEST(EvaluateTest, RequiresFiresWhenTheSessionLacksTheNamedInput) {
  struct Case {
    const char* name;
    std::vector<TrustLevel> contents;
    std::vector<std::string> names;
    bool fires;
  };
  // An empty name list fires even with user input, while one named level present in the session
  // stops the rule. Names are compared case-sensitively, and a trust value outside the named
  // levels matches none of the five names.
  const std::vector<Case> cases = {
      {"empty list fires even with input", {kUser}, {}, true},
      {"named input present", {kSystem, kUser}, {"user"}, false},
      {"named input absent", {kSystem, kOperator}, {"user"}, true},
      {"unknown trust matches its name", {kUnknown}, {"unknown"}, false},
      {"external trust matches its name", {kExternal}, {"external"}, false},
      {"trust names are case-sensitive", {kUser}, {"User"}, true},
      {"a trust code without name matches nothing",
       {static_cast<TrustLevel>(9)},
       {"system", "operator", "user", "external", "unknown"},
       true},
      {"no content at all", {}, {"user", "operator"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedSession s;
    s.registry.insert("tool", ToolEntry{});
    for (TrustLevel trust : c.contents) s.content(trust);
    const std::vector<PolicyRule> rules = {
        rule("needs_input", {}, PolicyAction::Escalate, std::nullopt, input_from(c.names))};
    EXPECT_EQ(judge(rules, s, s.call("tool")).outcome,
              c.fires ? Outcome::Escalate : Outcome::Allow);
  }

  // With an empty session list the clause holds, whatever the store holds.
  RecordedSession s;
  s.registry.insert("tool", ToolEntry{});
  s.content(kUser);
  const EventId call = s.call("tool");
  const std::vector<PolicyRule> rules = {
      rule("needs_user", {}, PolicyAction::Deny, std::nullopt, input_from({"user"}))};
  EXPECT_EQ(evaluate(rules, call, "tool", s.store, s.trace, s.registry, {}, nullptr, "{}").outcome,
            Outcome::Deny);
}

// ---- the Datalog stage ----

TEST(EvaluateTest, DatalogJudgesOnlyWhatNoPolicyRuleDecided) {
  RecordedSession s;
  s.registry.insert("write", ToolEntry{});
  const EventId call = s.call("write");
  // The rule concludes deny with A, a rule id and a reason whenever a param fact gives path the
  // value /etc/passwd; the verdict takes its rule id and reason from the second and third terms.
  const std::vector<DatalogRule> datalog = {
      DatalogRule{Atom{"deny",
                       {Term::Var("A"), Term::Const(Value::Text("no_passwd")),
                        Term::Const(Value::Text("writes to the password file"))}},
                  {Atom{"param",
                        {Term::Var("A"), Term::Const(Value::Text("path")),
                         Term::Const(Value::Text("/etc/passwd"))}}}},
  };
  // Only the path member is named by the rule; append plays no part in it.
  const std::string_view params = R"({"path": "/etc/passwd", "append": true})";

  expect_verdict(judge({}, s, call, &datalog, params), Outcome::Deny, "no_passwd",
                 "writes to the password file");
  // A policy rule that fires wins.
  expect_verdict(judge({catch_all("policy")}, s, call, &datalog, params), Outcome::Deny, "policy",
                 "Rule policy triggered");
  // Without parameter facts the Datalog rule has nothing to match.
  for (std::optional<std::string_view> other :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{"{\"path\":"},
        std::optional<std::string_view>{R"({"path": "/tmp/x"})"},
        std::optional<std::string_view>{R"(["path", "/etc/passwd"])"}}) {
    // A missing parameter text, unfinished JSON, a different path and a top-level array each leave
    // the rule unmatched.
    expect_allowed(judge({}, s, call, &datalog, other));
  }
  // An empty Datalog list and a null pointer both leave the call allowed when no policy rule
  // fires.
  const std::vector<DatalogRule> none;
  expect_allowed(judge({}, s, call, &none, params));
  expect_allowed(judge({}, s, call, nullptr, params));
}

}  // namespace
}  // namespace mobrel
