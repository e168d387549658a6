/*
 * Checks the rule analysis against tables of expected answers and against the evaluator itself.
 * For the second check, each rule of kRules is judged alone by evaluate over a grid of recorded
 * sessions, once per suite. can_fire, tests_nothing and fires_whenever must then agree with which
 * calls each rule refuses. The approval part does the same with evaluate_for_tool under an
 * approval cover, with approval_from unchecked or enforced. It also compares lifted_by with the
 * approvals seen to turn a refusal into an allow.
 */
#include "mobrel/policy/rule_analysis.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "mobrel/policy/evaluator.h"
#include "mobrel/policy/loader.h"
#include "mobrel/policy/schema.h"
#include "policy/session_fixture.h"

namespace mobrel {
namespace {

using testing::RecordedSession;

// One minute on the session clock, 60,000 ticks. The bursts below place earlier calls half a
// minute or five minutes back, so they fall inside or outside a one-minute window.
constexpr std::uint64_t kMinute = 60'000;

// One rule, read from the body of a rule mapping (its keys besides name and action).
PolicyRule load_rule(const std::string& body, std::string_view action = "deny") {
  // The body is appended as is, so its lines must carry the rule's four-space indent to land in
  // the rule mapping.
  const std::string yaml =
      "policies:\n  - name: r\n    action: " + std::string(action) + "\n" + body;
  LoadResult result = parse_policy_yaml(yaml);
  // On a load error the failure is recorded with the whole text and a default rule is returned.
  // The test goes on, and its later checks fail visibly.
  if (const auto* error = std::get_if<LoadError>(&result)) {
    ADD_FAILURE() << error->to_string() << "\n" << yaml;
    return PolicyRule{};
  }
  return std::get<std::vector<PolicyRule>>(result).at(0);
}

// ---- which conditions a rule states -------------------------------------------------------

struct StatedCase {
  std::string name;
  std::string body;
  // Expected (record, key, use) triples, in the order stated_conditions returns them.
  std::vector<std::tuple<PolicyRecord, std::string, ConditionUse>> stated;
  bool can_fire;
  bool tests_nothing;
  // Most cases keep these defaults. The enforced cases set the use, and most of them also set
  // escalate as the action.
  ApprovalFromUse approval_from = ApprovalFromUse::Unchecked;
  std::string action = "deny";
};

class StatedConditions : public ::testing::TestWithParam<StatedCase> {};

// Checks the three answers together, so a case's stated uses agree with its can_fire and
// tests_nothing.
TEST_P(StatedConditions, NamesEachConditionWithWhatTheEvaluatorDoesWithIt) {
  const StatedCase& c = GetParam();
  const PolicyRule rule = load_rule(c.body, c.action);
  std::vector<std::tuple<PolicyRecord, std::string, ConditionUse>> stated;
  // The key is copied into a std::string so the tuples compare with the table's.
  for (const StatedCondition& condition : stated_conditions(rule, c.approval_from))
    stated.emplace_back(condition.record, std::string(condition.key), condition.use);
  EXPECT_EQ(stated, c.stated);
  EXPECT_EQ(can_fire(rule, c.approval_from), c.can_fire);
  EXPECT_EQ(tests_nothing(rule, c.approval_from), c.tests_nothing);
}

// Short names for the table below.
constexpr auto kWhen = PolicyRecord::When;
constexpr auto kRequires = PolicyRecord::Requires;
constexpr auto kTested = ConditionUse::Tested;
constexpr auto kUnchecked = ConditionUse::Unchecked;
constexpr auto kAlways = ConditionUse::AlwaysHolds;
constexpr auto kNever = ConditionUse::NeverHolds;

// Keys are reported in schema order, whatever order the text uses. A risk list naming no level
// exactly, High in that spelling included, never holds, so the rule cannot fire. A trust list that
// names no level, or is empty, always holds, and the rule then tests nothing. A requires without
// session_has_input_from never holds, and this is reported on the rule's requires key. When
// enforced, approval_from decides the requires and the trust list beside it goes unchecked, but on
// a deny rule it always holds. Each case's name field becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatedConditions,
    ::testing::Values(
        StatedCase{"Nothing", "    when: {}\n", {}, true, true},
        StatedCase{"EveryWhenKeyInSchemaOrder",
                   "    when:\n      agent_id: a\n      calls_in_window: {count: 1, "
                   "window_minutes: 1}\n      risk: high\n      traced_to: t\n"
                   "      category: c\n      tool: x\n",
                   {{kWhen, "tool", kTested},
                    {kWhen, "category", kTested},
                    {kWhen, "traced_to", kTested},
                    {kWhen, "risk", kTested},
                    {kWhen, "agent_id", kUnchecked},
                    {kWhen, "calls_in_window", kTested}},
                   true,
                   false},
        StatedCase{"RiskNamingNoLevelNeverHolds",
                   "    when: {risk: [High, severe]}\n",
                   {{kWhen, "risk", kNever}},
                   false,
                   false},
        StatedCase{"AgentIdAloneTestsNothing",
                   "    when: {agent_id: bot}\n",
                   {{kWhen, "agent_id", kUnchecked}},
                   true,
                   true},
        StatedCase{"AgentFailuresNeverHold",
                   "    when: {agent_failures_in_window: {count: 1, window_minutes: 1}}\n",
                   {{kWhen, "agent_failures_in_window", kNever}},
                   false,
                   false},
        StatedCase{"TrustListIsTested",
                   "    when: {}\n    requires: {session_has_input_from: [usr, user]}\n",
                   {{kRequires, "session_has_input_from", kTested}},
                   true,
                   false},
        StatedCase{"TrustListNamingNoLevelAlwaysHolds",
                   "    when: {}\n    requires: {session_has_input_from: [usr]}\n",
                   {{kRequires, "session_has_input_from", kAlways}},
                   true,
                   true},
        StatedCase{"EmptyTrustListAlwaysHolds",
                   "    when: {}\n    requires: {session_has_input_from: []}\n",
                   {{kRequires, "session_has_input_from", kAlways}},
                   true,
                   true},
        StatedCase{"ApprovalBesideTrustIsUnchecked",
                   "    when: {}\n    requires: {approval_from: bob, session_has_input_from: "
                   "[user]}\n",
                   {{kRequires, "session_has_input_from", kTested},
                    {kRequires, "approval_from", kUnchecked}},
                   true,
                   false},
        StatedCase{
            "RequiresWithoutTrustListNeverHolds",
            "    when: {}\n    requires: {approval_from: bob}\n",
            {{PolicyRecord::Rule, "requires", kNever}, {kRequires, "approval_from", kUnchecked}},
            false,
            false},
        StatedCase{"EmptyRequiresNeverHolds",
                   "    when: {}\n    requires: {}\n",
                   {{PolicyRecord::Rule, "requires", kNever}},
                   false,
                   false},
        // Enforced, approval_from decides the `requires` alone.
        StatedCase{"EnforcedApprovalFromIsTested",
                   "    when: {}\n    requires: {approval_from: [user, bob]}\n",
                   {{kRequires, "approval_from", kTested}},
                   true,
                   false,
                   ApprovalFromUse::Enforced,
                   "escalate"},
        StatedCase{"EnforcedTrustListBesideItIsUnchecked",
                   "    when: {}\n    requires: {approval_from: operator, "
                   "session_has_input_from: [user]}\n",
                   {{kRequires, "session_has_input_from", kUnchecked},
                    {kRequires, "approval_from", kTested}},
                   true,
                   false,
                   ApprovalFromUse::Enforced,
                   "escalate"},
        StatedCase{"EnforcedNamingNoApproverAlwaysHolds",
                   "    when: {}\n    requires: {approval_from: [system, external]}\n",
                   {{kRequires, "approval_from", kAlways}},
                   true,
                   true,
                   ApprovalFromUse::Enforced,
                   "escalate"},
        StatedCase{"EnforcedOnADenyRuleAlwaysHolds",
                   "    when: {}\n    requires: {approval_from: operator}\n",
                   {{kRequires, "approval_from", kAlways}},
                   true,
                   true,
                   ApprovalFromUse::Enforced},
        StatedCase{"EmptyRequiresNeverHoldsEnforcedToo",
                   "    when: {}\n    requires: {}\n",
                   {{PolicyRecord::Rule, "requires", kNever}},
                   false,
                   false,
                   ApprovalFromUse::Enforced}),
    [](const auto& info) { return info.param.name; });

// Every condition key the reader knows is one the analysis knows: a key added to `when` or
// `requires` needs a row here, and its meaning in rule_analysis.cc beside the evaluator's.
TEST(StatedConditions, CoverEveryConditionKeyOfTheSchema) {
  // One body per condition key. std::less<> lets find take the schema's key name without building
  // a std::string. Bodies that state a requires key also write an empty when.
  const std::map<std::string, std::string, std::less<>> written = {
      {"tool", "    when: {tool: x}\n"},
      {"category", "    when: {category: c}\n"},
      {"traced_to", "    when: {traced_to: t}\n"},
      {"risk", "    when: {risk: low}\n"},
      {"agent_id", "    when: {agent_id: a}\n"},
      {"calls_in_window", "    when: {calls_in_window: {count: 1, window_minutes: 1}}\n"},
      {"agent_failures_in_window",
       "    when: {agent_failures_in_window: {count: 1, window_minutes: 1}}\n"},
      {"arguments", "    when: {arguments: {to: {equals: x}}}\n"},
      {"argument_from", "    when: {argument_from: [external]}\n"},
      {"session_has_input_from", "    when: {}\n    requires: {session_has_input_from: [user]}\n"},
      {"approval_from",
       "    when: {}\n    requires: {session_has_input_from: [user], approval_from: b}\n"},
  };
  // Each key the schema lists in when or requires must have a body here. Loading that body must
  // make stated_conditions report the same record and key. A new schema key without a row fails
  // the ASSERT.
  for (PolicyRecord record : {PolicyRecord::When, PolicyRecord::Requires}) {
    for (const PolicyKey& key : policy_keys(record)) {
      SCOPED_TRACE(std::string(key.name));
      auto found = written.find(key.name);
      ASSERT_NE(found, written.end()) << "no rule states this key here";
      const std::vector<StatedCondition> stated = stated_conditions(load_rule(found->second));
      EXPECT_TRUE(std::any_of(stated.begin(), stated.end(), [&](const StatedCondition& c) {
        return c.record == record && c.key == key.name;
      }));
    }
  }
}

// The names conditions compare with are those of the levels: each one alone makes a `risk`
// that can hold and a `session_has_input_from` that can fail.
TEST(StatedConditions, ComparedNamesAreTheLevelsNames) {
  // Each single name must give Tested, so the names the analysis compares with are exactly these
  // four risk names and five trust names.
  EXPECT_EQ(risk_level_names().size(), 4u);
  EXPECT_EQ(trust_level_names().size(), 5u);
  for (std::string_view name : risk_level_names()) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(
        stated_conditions(load_rule("    when: {risk: " + std::string(name) + "}\n")).at(0).use,
        ConditionUse::Tested);
  }
  for (std::string_view name : trust_level_names()) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(stated_conditions(load_rule("    when: {}\n    requires: {session_has_input_from: [" +
                                          std::string(name) + "]}\n"))
                  .at(0)
                  .use,
              ConditionUse::Tested);
  }
}

// ---- agreement with the evaluator ---------------------------------------------------------

// Rules over every kind of condition, judged alone on every situation below.
const std::vector<std::pair<std::string, std::string>> kRules = {
    {"any", "    when: {}\n"},
    {"tool-x", "    when: {tool: x}\n"},
    {"tool-x-files", "    when: {tool: x, category: files}\n"},
    {"files", "    when: {category: files}\n"},
    {"traced", "    when: {traced_to: injected}\n"},
    {"traced-x", "    when: {traced_to: injected, tool: x}\n"},
    {"risk-high", "    when: {risk: high}\n"},
    {"risk-high-critical", "    when: {risk: [high, critical]}\n"},
    {"risk-unknown", "    when: {risk: [High, severe]}\n"},
    {"burst-5-in-10", "    when: {calls_in_window: {count: 5, window_minutes: 10}}\n"},
    {"burst-5-in-1", "    when: {calls_in_window: {count: 5, window_minutes: 1}}\n"},
    {"burst-2-in-1", "    when: {calls_in_window: {count: 2, window_minutes: 1}}\n"},
    {"no-user", "    when: {}\n    requires: {session_has_input_from: [user]}\n"},
    {"no-user-nor-operator",
     "    when: {}\n    requires: {session_has_input_from: [user, operator]}\n"},
    {"no-usr", "    when: {}\n    requires: {session_has_input_from: [usr]}\n"},
    {"empty-list", "    when: {}\n    requires: {session_has_input_from: []}\n"},
    {"approval", "    when: {}\n    requires: {approval_from: bob}\n"},
    {"approval-no-user",
     "    when: {tool: x}\n    requires: {session_has_input_from: [user], approval_from: b}\n"},
    {"agent", "    when: {agent_id: bot}\n"},
    {"failures", "    when: {agent_failures_in_window: {count: 0, window_minutes: 9}}\n"},
};

// A call judged in one situation: which tool (x has a category or not), what the session
// holds before it, and the calls made earlier (how many, how long ago).
struct Situation {
  // x, y or z. x is registered High with the situation's category, y Low with none, and z Critical
  // with category net. So risk-high fires only on x, and risk-high-critical fires on x and z.
  std::string tool;
  std::optional<std::string> x_category;
  // Trust levels of content added to the session before the call, in this order.
  std::vector<TrustLevel> content;
  // Adds External content labelled injected, which is what the traced rules look for.
  bool injected;
  // Calls to y made earlier_calls_ago before the judged call.
  std::size_t earlier_calls;
  std::uint64_t earlier_calls_ago;
};

// The grid is 3 tools × 2 categories for x × 5 contents × injected or not × 4 bursts = 240
// situations. The bursts are none, 3 or 7 calls half a minute back, and 7 calls five minutes back.
// 3 lies between the counts 2 and 5 whether or not the judged call counts too. The old 7 calls
// fall inside a ten-minute window but outside a one-minute one.
std::vector<Situation> situations() {
  std::vector<Situation> out;
  const std::vector<std::vector<TrustLevel>> contents = {{},
                                                         {TrustLevel::User},
                                                         {TrustLevel::External},
                                                         {TrustLevel::Operator},
                                                         {TrustLevel::User, TrustLevel::External}};
  const std::vector<std::pair<std::size_t, std::uint64_t>> bursts = {
      {0, 0}, {3, kMinute / 2}, {7, kMinute / 2}, {7, 5 * kMinute}};
  const std::vector<std::optional<std::string>> x_categories = {"files", std::nullopt};
  for (const std::string tool : {"x", "y", "z"})
    for (const auto& x_category : x_categories)
      for (const auto& content : contents)
        for (bool injected : {false, true})
          for (const auto& [calls, ago] : bursts)
            out.push_back(Situation{tool, x_category, content, injected, calls, ago});
  return out;
}

// Whether each rule of kRules, alone, decides the call of the situation.
std::vector<bool> judge_alone(const std::vector<PolicyRule>& rules, const Situation& at) {
  // A fresh session per situation, and every rule is judged on the same call within it.
  RecordedSession s;
  s.registry.insert("x", ToolEntry{RiskLevel::High, at.x_category});
  s.registry.insert("y", ToolEntry{RiskLevel::Low, std::nullopt});
  s.registry.insert("z", ToolEntry{RiskLevel::Critical, "net"});
  const std::uint64_t now = s.now;
  // Moves the clock back so the earlier calls are stamped earlier_calls_ago before now. It is then
  // restored for the content and the judged call.
  s.now = now - at.earlier_calls_ago;
  // Earlier calls go to y, so they count toward a window but never match tool x.
  for (std::size_t i = 0; i < at.earlier_calls; ++i) s.call("y");
  s.now = now;
  for (TrustLevel trust : at.content) s.content(trust);
  if (at.injected) s.content(TrustLevel::External, {"injected"});
  const EventId call = s.call(at.tool);
  std::vector<bool> fires;
  for (const PolicyRule& rule : rules) {
    // A one-rule span judges the rule alone. Any outcome other than Allow counts as the rule
    // deciding the call.
    const Verdict verdict = evaluate(std::span(&rule, 1), call, at.tool, s.store, s.trace,
                                     s.registry, s.session, nullptr, "{}");
    fires.push_back(verdict.outcome != Outcome::Allow);
  }
  return fires;
}

class AnalysisAgreesWithTheEvaluator : public ::testing::Test {
 protected:
  // Runs once before the suite's tests. It loads the 20 rules in kRules order and judges all of
  // them in every situation, so the three tests share one 240 × 20 grid. TearDownTestSuite frees
  // both vectors.
  static void SetUpTestSuite() {
    rules_ = new std::vector<PolicyRule>();
    for (const auto& [name, body] : kRules) {
      rules_->push_back(load_rule(body));
      // Named after the table so failures print the table name. Index r in rules_ is also index r
      // in kRules.
      rules_->back().name = name;
    }
    fires_ = new std::vector<std::vector<bool>>();
    for (const Situation& at : situations()) fires_->push_back(judge_alone(*rules_, at));
  }
  static void TearDownTestSuite() {
    delete rules_;
    delete fires_;
  }

  // The position in kRules, which is also the position in rules_ and in each row of fires_. An
  // unknown name is a failure and gives 0.
  static std::size_t index_of(std::string_view name) {
    for (std::size_t i = 0; i < kRules.size(); ++i)
      if (kRules[i].first == name) return i;
    ADD_FAILURE() << "no rule " << name;
    return 0;
  }

  static std::vector<PolicyRule>* rules_;
  static std::vector<std::vector<bool>>* fires_;  // per situation, per rule
};

std::vector<PolicyRule>* AnalysisAgreesWithTheEvaluator::rules_ = nullptr;
std::vector<std::vector<bool>>* AnalysisAgreesWithTheEvaluator::fires_ = nullptr;

TEST_F(AnalysisAgreesWithTheEvaluator, OnWhetherARuleFiresAndOnWhatCalls) {
  for (std::size_t r = 0; r < rules_->size(); ++r) {
    SCOPED_TRACE(kRules[r].first);
    std::size_t firing = 0;
    // Counts the situations in which rule r refuses the call.
    for (const std::vector<bool>& fires : *fires_) firing += fires[r] ? 1 : 0;
    const PolicyRule& rule = (*rules_)[r];
    // A rule that can fire does in some situation, and one that tests nothing in all.
    EXPECT_EQ(can_fire(rule), firing > 0);
    // For example, agent tests nothing because agent_id is unchecked, so it must refuse in all 240
    // situations. failures cannot fire, so it must refuse in none.
    EXPECT_EQ(can_fire(rule) && tests_nothing(rule), firing == fires_->size());
  }
}

TEST_F(AnalysisAgreesWithTheEvaluator, ARuleThatFiresWheneverAnotherDoesFiresOnItsCalls) {
  std::size_t implied = 0;
  for (std::size_t a = 0; a < rules_->size(); ++a) {
    for (std::size_t b = 0; b < rules_->size(); ++b) {
      const PolicyRule& earlier = (*rules_)[a];
      const PolicyRule& later = (*rules_)[b];
      // Pairs where either rule cannot fire are skipped. The case a == b is kept, so each firing
      // rule implies itself.
      if (!can_fire(earlier) || !can_fire(later) || !fires_whenever(earlier, later)) continue;
      ++implied;
      for (std::size_t i = 0; i < fires_->size(); ++i) {
        // A counterexample: the later rule refuses the call while the earlier one lets it through.
        if ((*fires_)[i][b] && !(*fires_)[i][a])
          ADD_FAILURE() << kRules[a].first << " does not fire where " << kRules[b].first
                        << " does, in situation " << i;
      }
    }
  }
  EXPECT_GT(implied, rules_->size());  // more than each rule implying itself
}

TEST_F(AnalysisAgreesWithTheEvaluator, FindsTheImplicationsOfEachKindOfCondition) {
  struct Pair {
    std::string_view earlier;
    std::string_view later;
    bool fires_whenever;
  };
  // burst-2-in-1 fires whenever burst-5-in-1 does, because reaching 5 calls in a minute reaches 2.
  // burst-5-in-10 also does, because a ten-minute window holds the one-minute one. The reverse
  // pairs are disproved by the 3-call burst and the old 7-call burst.
  const std::vector<Pair> pairs = {
      {"any", "tool-x-files", true},
      {"tool-x", "tool-x-files", true},
      {"tool-x-files", "tool-x", false},
      {"traced", "traced-x", true},
      {"traced-x", "traced", false},
      {"risk-high-critical", "risk-high", true},
      {"risk-high", "risk-high-critical", false},
      {"burst-5-in-10", "burst-5-in-1", true},
      {"burst-2-in-1", "burst-5-in-1", true},
      {"burst-5-in-1", "burst-5-in-10", false},
      {"burst-5-in-1", "burst-2-in-1", false},
      {"no-user", "no-user-nor-operator", true},
      {"no-user-nor-operator", "no-user", false},
      {"no-user", "any", false},
      {"no-usr", "no-user", true},  // holds always, like no requirement
      {"agent", "tool-x", true},    // agent_id is not tested
      {"no-user", "approval-no-user", true},
  };
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(std::string(pair.earlier) + " / " + std::string(pair.later));
    const std::size_t a = index_of(pair.earlier);
    const std::size_t b = index_of(pair.later);
    EXPECT_EQ(fires_whenever((*rules_)[a], (*rules_)[b]), pair.fires_whenever);
    // Where the analysis finds no implication, the situations show a call it would miss.
    if (!pair.fires_whenever) {
      bool missed = false;
      // True if some situation has the later rule refusing while the earlier one lets the call
      // through.
      for (const std::vector<bool>& fires : *fires_) missed |= fires[b] && !fires[a];
      EXPECT_TRUE(missed);
    }
  }
}

// ---- agreement with the evaluator judging under an approval ------------------------------

// Rules whose firing an approval may change, with their action.
const std::vector<std::tuple<std::string, std::string, std::string>> kApprovalRules = {
    {"ask-x", "escalate", "    when: {tool: x}\n"},
    {"deny-x", "deny", "    when: {tool: x}\n"},
    {"halt-x", "halt", "    when: {tool: x}\n"},
    {"ask-x-ops", "escalate", "    when: {tool: x}\n    requires: {approval_from: [operator]}\n"},
    {"ask-x-user-ops", "escalate",
     "    when: {tool: x}\n    requires: {approval_from: [user, operator]}\n"},
    {"ask-x-system", "escalate", "    when: {tool: x}\n    requires: {approval_from: system}\n"},
    {"deny-x-ops", "deny", "    when: {tool: x}\n    requires: {approval_from: operator}\n"},
    {"ask-no-user", "escalate", "    when: {}\n    requires: {session_has_input_from: [user]}\n"},
    {"ask-no-user-ops", "escalate",
     "    when: {}\n    requires: {session_has_input_from: [user], approval_from: operator}\n"},
    {"deny-no-user", "deny", "    when: {}\n    requires: {session_has_input_from: [user]}\n"},
};

struct ApprovalSituation {
  std::string tool;
  bool user_content;
  std::optional<TrustLevel> approval;  // the approval covering the call, if any
};

// The rule's verdict alone on the call.
Outcome judged_alone(const PolicyRule& rule, const ApprovalSituation& at, ApprovalFromUse use) {
  // Both tools used are registered, so find is never null here. Only the rule, the session content
  // and the approval vary.
  RecordedSession s;
  s.registry.insert("x", ToolEntry{RiskLevel::High, std::nullopt});
  s.registry.insert("y", ToolEntry{RiskLevel::Low, std::nullopt});
  if (at.user_content) s.content(TrustLevel::User);
  const EventId call = s.call(at.tool);
  const ToolRules rules(std::span(&rule, 1), at.tool, *s.registry.find(at.tool));
  const SessionSummary summary(s.session, s.store);
  // The cover carries the approval, if any, and whether approval_from is enforced.
  const Verdict verdict =
      evaluate_for_tool(rules, call, s.store, s.trace, summary, nullptr, {}, nullptr,
                        ApprovalCover{at.approval, use == ApprovalFromUse::Enforced});
  return verdict.outcome;
}

// Whether the rule, tried after others that let the call through, decides it: it refuses
// it, and not by an escalation found while judging under an approval (the engine keeps the
// call's first verdict then, which an earlier rule gave).
bool decides_later(Outcome outcome, const ApprovalSituation& at) {
  // For example: deny gives true, escalate with no approval gives true, escalate under a User
  // approval gives false, and allow gives false.
  return outcome != Outcome::Allow && !(at.approval && outcome == Outcome::Escalate);
}

TEST(ApprovalAnalysis, AgreesWithTheEvaluatorUnderEveryApproval) {
  std::vector<PolicyRule> rules;
  for (const auto& [name, action, body] : kApprovalRules) {
    rules.push_back(load_rule(body, action));
    rules.back().name = name;
  }
  std::vector<ApprovalSituation> situations;
  // For each tool and user_content value, the approvals run none, User, Operator. So an approved
  // situation's unapproved twin sits 1 or 2 places earlier, with 12 situations in all.
  for (std::string tool : {"x", "y"})
    for (bool user_content : {false, true})
      for (std::optional<TrustLevel> approval :
           {std::optional<TrustLevel>(), std::optional(TrustLevel::User),
            std::optional(TrustLevel::Operator)})
        situations.push_back(ApprovalSituation{tool, user_content, approval});

  // The whole check runs once with approval_from unchecked and once enforced.
  for (ApprovalFromUse use : {ApprovalFromUse::Unchecked, ApprovalFromUse::Enforced}) {
    SCOPED_TRACE(use == ApprovalFromUse::Enforced ? "enforced" : "unchecked");
    std::vector<std::vector<Outcome>> outcomes;  // per rule, per situation
    std::vector<std::vector<bool>> decided;      // likewise: refused
    std::vector<std::vector<bool>> later;        // likewise: decided after other rules
    for (const PolicyRule& rule : rules) {
      outcomes.emplace_back();
      decided.emplace_back();
      later.emplace_back();
      for (const ApprovalSituation& at : situations) {
        outcomes.back().push_back(judged_alone(rule, at, use));
        decided.back().push_back(outcomes.back().back() != Outcome::Allow);
        later.back().push_back(decides_later(outcomes.back().back(), at));
      }
    }
    std::size_t implied = 0;
    for (std::size_t r = 0; r < rules.size(); ++r) {
      SCOPED_TRACE(rules[r].name);
      std::size_t firing = 0, unapproved = 0, firing_unapproved = 0;
      std::vector<TrustLevel> lifting;
      for (std::size_t i = 0; i < situations.size(); ++i) {
        firing += decided[r][i] ? 1 : 0;
        if (!situations[i].approval) {
          ++unapproved;
          firing_unapproved += decided[r][i] ? 1 : 0;
          continue;
        }
        // Lifted: the same call without the approval is refused, with it allowed.
        const std::size_t without = i - (situations[i].approval == TrustLevel::User ? 1 : 2);
        // Each approval level is recorded once, however many situations it lifts a refusal in.
        if (outcomes[r][without] != Outcome::Allow && outcomes[r][i] == Outcome::Allow &&
            std::find(lifting.begin(), lifting.end(), *situations[i].approval) == lifting.end())
          lifting.push_back(*situations[i].approval);
      }
      EXPECT_EQ(can_fire(rules[r], use), firing > 0);
      // An enforced approval_from is a condition only an approval fails, so a rule stating
      // it refuses every call without one and still tests something (see StatedCases).
      const bool approval_tested = use == ApprovalFromUse::Enforced && rules[r].requires_ &&
                                   rules[r].requires_->approval_from;
      if (!approval_tested) {
        EXPECT_EQ(can_fire(rules[r], use) && tests_nothing(rules[r], use),
                  firing_unapproved == unapproved);
      }
      std::sort(lifting.begin(), lifting.end());
      // Both lists are sorted, so lifted_by is compared regardless of its order.
      std::vector<TrustLevel> analysed = lifted_by(rules[r], use);
      std::sort(analysed.begin(), analysed.end());
      // Of a rule that never fires, nothing can be seen lifted.
      if (firing_unapproved > 0) {
        EXPECT_EQ(analysed, lifting);
      }
      // Implication is checked against later, not decided. Where b escalates under an approval, b
      // would not decide the call, so r need not either.
      for (std::size_t b = 0; b < rules.size(); ++b) {
        if (!can_fire(rules[r], use) || !can_fire(rules[b], use) ||
            !fires_whenever(rules[r], rules[b], use))
          continue;
        ++implied;
        for (std::size_t i = 0; i < situations.size(); ++i)
          if (later[b][i] && !decided[r][i])
            ADD_FAILURE() << rules[r].name << " does not decide where " << rules[b].name
                          << " would, in situation " << i;
      }
    }
    // In each mode, at least one implication must be found beyond each rule implying itself.
    EXPECT_GT(implied, rules.size());
  }
}

// The pairs whose answer approvals change: a deny after an escalation that an approval lifts
// is reached by the approved call.
TEST(ApprovalAnalysis, ADenyAfterALiftableEscalationIsReached) {
  struct Pair {
    std::string earlier, later;
    ApprovalFromUse use;
    bool fires_whenever;
  };
  // Loads a table rule with its action. An unknown name is a failure and gives a default rule.
  auto rule = [](std::string_view name) {
    for (const auto& [n, action, body] : kApprovalRules)
      if (n == name) return load_rule(body, action);
    ADD_FAILURE() << "no rule " << name;
    return PolicyRule{};
  };
  constexpr auto kUnchecked = ApprovalFromUse::Unchecked;
  constexpr auto kEnforced = ApprovalFromUse::Enforced;
  // Take ask-x before deny-x, unchecked: an approval lifts ask-x's escalation, so the approved
  // call passes it and reaches deny-x, which ask-x does not decide.
  const std::vector<Pair> pairs = {
      {"ask-x", "deny-x", kUnchecked, false},
      {"ask-x", "halt-x", kEnforced, false},
      {"ask-x", "ask-x-ops", kUnchecked, true},  // the later escalation is not taken
      {"deny-x", "ask-x", kUnchecked, true},
      {"ask-x-system", "deny-x", kUnchecked, false},  // unchecked, any approval lifts it
      {"ask-x-system", "deny-x", kEnforced, true},    // enforced, none does
      {"ask-x-ops", "deny-x", kEnforced, false},
      {"deny-no-user", "deny-x", kUnchecked, false},
      {"ask-no-user-ops", "ask-x", kEnforced, true},  // the trust list is not checked
      {"ask-no-user-ops", "ask-x", kUnchecked, false},
  };
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.earlier + " / " + pair.later);
    EXPECT_EQ(fires_whenever(rule(pair.earlier), rule(pair.later), pair.use), pair.fires_whenever);
  }
}

}  // namespace
}  // namespace mobrel
