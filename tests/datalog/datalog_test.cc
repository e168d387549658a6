/*
 * Tests the Datalog evaluator that judges one tool call against a recorded session. Base facts
 * come from the event store, the trace labels, the judged call, its tool name and its parameters.
 * Derivation rules then run to a fixpoint, and the first decision rule (deny or escalate) whose
 * body holds gives the Verdict. Table tests pin down unification and body matching in a naive
 * reference join, the base facts, and how head arguments and rule order shape the verdict. Seeded
 * random graphs then check the semi-naive fixpoint, the decision join, lean fact building and
 * on-demand graph lookup against the reference or the fully filled facts. Throughout, the variable
 * A matches only the judged call's id.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "datalog/detail.h"
#include "datalog/naive_reference.h"
#include "mobrel/datalog/evaluate.h"
#include "policy/session_fixture.h"

namespace mobrel {
namespace {

using detail::Fact;
using detail::FactBase;
using detail::FactSet;
using reference::Bindings;
using reference::body_matches;
using reference::plain_fixpoint;
using reference::unify_atom;
using testing::kExternal;
using testing::kUser;
using testing::RecordedSession;

// These shorthands move their strings into Term, Atom and DatalogRule so rule tables stay
// readable. Text and Id constants are different values, so text("7") and id(7) never unify.
Term var(std::string name) { return Term::Var(std::move(name)); }
Term text(std::string value) { return Term::Const(Value::Text(std::move(value))); }
Term id(std::uint64_t value) { return Term::Const(Value::Id(value)); }
Atom atom(std::string predicate, std::vector<Term> args = {}) {
  return Atom{std::move(predicate), std::move(args)};
}
// An empty body makes a bodiless rule, whose head is added as a fact only when every head argument
// is a constant (see the derivation tests below).
DatalogRule rule(Atom head, std::vector<Atom> body = {}) {
  return DatalogRule{std::move(head), std::move(body)};
}

// reach(X, Y): Y derives from X through one or more data-flow edges.
std::vector<DatalogRule> reach_rules() {
  // The first rule seeds reach from each edge, and the second extends a known path by one edge.
  // Example: edges 0->1 and 1->2 give reach(0,1) and reach(1,2) in the first round, then
  // reach(0,2).
  return {
      rule(atom("reach", {var("X"), var("Y")}), {atom("dataflow", {var("X"), var("Y")})}),
      rule(atom("reach", {var("X"), var("Z")}),
           {atom("reach", {var("X"), var("Y")}), atom("dataflow", {var("Y"), var("Z")})}),
  };
}

// This runs the public entry point on a session and returns nullopt when no decision rule holds.
std::optional<Verdict> judge(const std::vector<DatalogRule>& rules, const RecordedSession& s,
                             EventId call, std::string_view tool,
                             std::vector<std::pair<std::string, std::string>> params = {}) {
  // The aggregate order is parameters, tool name, store, trace, then the judged call id.
  const DatalogBuiltins builtins{std::move(params), tool, s.store, s.trace, call};
  return evaluate_datalog(rules, builtins);
}

// ASSERT_TRUE returns from this helper, not from the calling test, before the optional is
// dereferenced, so later checks in the caller still run.
void expect_finding(const std::optional<Verdict>& finding, Outcome outcome,
                    std::string_view rule_id, std::string_view reason) {
  ASSERT_TRUE(finding.has_value());
  EXPECT_EQ(finding->outcome, outcome);
  EXPECT_EQ(finding->rule_id, rule_id);
  EXPECT_EQ(finding->reason, reason);
}

// ---- the naive reference join ----

TEST(UnifyAtomTest, MatchesArgumentsAgainstOneTuple) {
  // This is the id the reserved variable A may bind to in the cases below.
  const EventId call = 5;
  struct Case {
    const char* name;
    std::vector<Term> args;
    Fact tuple;
    Bindings before;
    bool matches;
    Bindings after;  // checked only on a match
  };
  // Each row starts from its own `before` bindings. Example: "repeated variable, equal values"
  // binds X to 3 at the first position, and the second position must then agree with 3. The last
  // row shows that only the exact name A is reserved.
  const std::vector<Case> cases = {
      {"no arguments, empty tuple", {}, {}, {}, true, {}},
      {"arity differs", {var("X")}, {Value::Id(1), Value::Id(2)}, {}, false, {}},
      {"constant equal", {text("external")}, {Value::Text("external")}, {}, true, {}},
      {"constant differs", {text("external")}, {Value::Text("External")}, {}, false, {}},
      {"text 7 is not id 7", {text("7")}, {Value::Id(7)}, {}, false, {}},
      {"id 7 is not text 7", {id(7)}, {Value::Text("7")}, {}, false, {}},
      {"fresh variable binds",
       {var("X"), var("Y")},
       {Value::Id(1), Value::Text("a")},
       {},
       true,
       {{"X", Value::Id(1)}, {"Y", Value::Text("a")}}},
      {"bound variable must agree", {var("X")}, {Value::Id(2)}, {{"X", Value::Id(1)}}, false, {}},
      {"repeated variable, equal values",
       {var("X"), var("X")},
       {Value::Id(3), Value::Id(3)},
       {},
       true,
       {{"X", Value::Id(3)}}},
      {"repeated variable, different values",
       {var("X"), var("X")},
       {Value::Id(3), Value::Id(4)},
       {},
       false,
       {}},
      {"A matches the call", {var("A")}, {Value::Id(call)}, {}, true, {{"A", Value::Id(call)}}},
      {"A rejects another id", {var("A")}, {Value::Id(call + 1)}, {}, false, {}},
      {"A rejects the text of the call id", {var("A")}, {Value::Text("5")}, {}, false, {}},
      {"A bound elsewhere fails even on the call",
       {var("A")},
       {Value::Id(call)},
       {{"A", Value::Id(9)}},
       false,
       {}},
      {"lower-case a is ordinary", {var("a")}, {Value::Id(9)}, {}, true, {{"a", Value::Id(9)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy keeps a failed case from leaking bindings into the next row.
    Bindings bindings = c.before;
    EXPECT_EQ(unify_atom(c.args, c.tuple, bindings, call), c.matches);
    // On a failed match the table makes no claim about the bindings, so they are compared only on
    // success.
    if (c.matches) {
      EXPECT_EQ(bindings, c.after);
    }
  }
}

TEST(BodyMatchesTest, ExtendsBindingsOnlyOnSuccess) {
  FactBase facts;
  // The edges 1->2 and 2->3 form the only two-step path, and it ends at 3, the one labelled event.
  facts["edge"] = {{Value::Id(1), Value::Id(2)}, {Value::Id(2), Value::Id(3)}};
  facts["label"] = {{Value::Id(3), Value::Text("hot")}};
  // Indexing creates an empty set, so "empty" is a known predicate with no tuples, unlike
  // "missing".
  facts["empty"];
  const EventId call = 99;

  // Trace: edge(1,2) binds X=1 and Y=2, edge(2,Z) then binds Z=3, and label(3,"hot") holds.
  // Starting from edge(2,3) fails because no edge leaves 3.
  const std::vector<Atom> path = {atom("edge", {var("X"), var("Y")}),
                                  atom("edge", {var("Y"), var("Z")}),
                                  atom("label", {var("Z"), text("hot")})};
  // W is bound beforehand and never used in the body, to show that the join keeps existing
  // bindings.
  Bindings bindings{{"W", Value::Text("kept")}};
  ASSERT_TRUE(body_matches(path, facts, bindings, call));
  EXPECT_EQ(bindings, (Bindings{{"W", Value::Text("kept")},
                                {"X", Value::Id(1)},
                                {"Y", Value::Id(2)},
                                {"Z", Value::Id(3)}}));

  // These bodies fail because label exists only for 3 (not for X=1 or 2), the predicate is
  // unknown, the zero-arity predicate has no tuple, or the arity is 1 against facts of arity 2.
  const std::vector<std::vector<Atom>> failing = {
      {atom("edge", {var("X"), var("Y")}), atom("label", {var("X"), text("hot")})},
      {atom("missing", {var("X")})},
      {atom("empty")},
      {atom("edge", {var("X")})},
  };
  for (const auto& body : failing) {
    // Even when earlier atoms bound X and Y before a later atom failed, the bindings must come
    // back exactly as they went in.
    Bindings unchanged{{"W", Value::Text("kept")}};
    EXPECT_FALSE(body_matches(body, facts, unchanged, call));
    EXPECT_EQ(unchanged, (Bindings{{"W", Value::Text("kept")}}));
  }

  // An empty body holds trivially and binds nothing.
  Bindings none;
  EXPECT_TRUE(body_matches({}, facts, none, call));
  EXPECT_TRUE(none.empty());
}

// ---- base facts ----

TEST(DatalogBaseFactsTest, DrawsTheGraphAndTheCall) {
  RecordedSession s;
  ContentPayload content;
  // The store numbers records in insertion order from 0, so this is id 0 and the call below is id
  // 1.
  const EventId first = s.store.insert(content, {});
  ToolCallPayload payload;
  payload.tool = s.store.intern("fetch");
  const EventId call = s.store.insert(payload, {first, 7});  // 7 has no record
  s.trace.merge_into(first, {"external", "local_sensitive"});
  s.trace.merge_into(9, {"orphan"});  // labels of an id without a record give no fact

  // Each parameter pair becomes a param(call, key, value) fact.
  const DatalogBuiltins builtins{{{"a", "1"}, {"b", "x"}}, "fetch", s.store, s.trace, call};
  const FactBase facts = detail::build_base_facts(builtins);
  // The expected facts are: one event per stored record, dataflow(input, consumer) per listed
  // input (including the unrecorded 7), traced only for recorded ids, and tool_call and tool_id
  // for the judged call.
  const FactBase expected = {
      {"event", {{Value::Id(0)}, {Value::Id(1)}}},
      {"dataflow", {{Value::Id(0), Value::Id(1)}, {Value::Id(7), Value::Id(1)}}},
      {"traced",
       {{Value::Id(0), Value::Text("external")}, {Value::Id(0), Value::Text("local_sensitive")}}},
      {"tool_call", {{Value::Id(1)}}},
      {"tool_id", {{Value::Id(1), Value::Text("fetch")}}},
      {"param",
       {{Value::Id(1), Value::Text("a"), Value::Text("1")},
        {Value::Id(1), Value::Text("b"), Value::Text("x")}}},
  };
  // Comparing whole maps also proves that no other predicate name is produced.
  EXPECT_EQ(facts, expected);
}

TEST(DatalogBaseFactsTest, EveryBasePredicateExistsInAnEmptyStore) {
  RecordedSession s;
  const DatalogBuiltins builtins{{}, "", s.store, s.trace, 0};
  const FactBase facts = detail::build_base_facts(builtins);
  // Base predicates exist even with no tuples, so rules reading them see a known but empty
  // predicate.
  for (const char* predicate : {"event", "dataflow", "traced", "param"}) {
    ASSERT_TRUE(facts.contains(predicate)) << predicate;
    EXPECT_TRUE(facts.at(predicate).empty()) << predicate;
  }
  // The judged call is a fact even when the store does not hold it.
  EXPECT_EQ(facts.at("tool_call"), (FactSet{{Value::Id(0)}}));
  // The tool name is passed through unchanged, so an empty name still yields a tool_id fact with
  // an empty text.
  EXPECT_EQ(facts.at("tool_id"), (FactSet{{Value::Id(0), Value::Text("")}}));
}

TEST(DatalogDerivationTest, RulesWithoutBodyApplyEvenToAnEmptyFactBase) {
  FactBase facts;
  // flag("on") is added, flag(X) adds nothing because X is never bound, and copy follows from
  // flag. Call id 0 is passed because this entry point takes the call separately from the facts.
  detail::derive_to_fixpoint({{rule(atom("flag", {text("on")})), rule(atom("flag", {var("X")})),
                               rule(atom("copy", {var("X")}), {atom("flag", {var("X")})})}},
                             facts, 0);
  const FactBase expected = {{"flag", {{Value::Text("on")}}}, {"copy", {{Value::Text("on")}}}};
  EXPECT_EQ(facts, expected);
}

// ---- decisions ----

TEST(EvaluateDatalogTest, ReservedVariableStandsOnlyForTheJudgedCall) {
  // The rule denies only when A is the call and the call itself carries the external label. A
  // second atom also names A, so both atoms must agree on the call.
  const std::vector<DatalogRule> rules = {
      rule(atom("deny", {var("A"), text("no_ext"), text("blocked")}),
           {atom("tool_call", {var("A")}), atom("traced", {var("A"), text("external")})}),
  };
  {
    RecordedSession s;
    s.content(kExternal, {"external"});
    const EventId call = s.call("fetch");  // takes in the label of its input
    // The second head argument becomes rule_id and the third becomes the reason.
    expect_finding(judge(rules, s, call, "fetch"), Outcome::Deny, "no_ext", "blocked");
  }
  {
    RecordedSession s;
    const EventId call = s.call("fetch");
    s.content(kExternal, {"external"});  // recorded after the call: not an input of it
    EXPECT_FALSE(judge(rules, s, call, "fetch").has_value());
  }
}

TEST(EvaluateDatalogTest, RuleIdAndReasonComeOnlyFromHeadConstants) {
  RecordedSession s;
  const EventId call = s.call("shell");
  // Every case's body binds A to the call through its tool name.
  const std::vector<Atom> body = {atom("tool_id", {var("A"), text("shell")})};
  struct Case {
    const char* name;
    Atom head;
    Outcome outcome;
    const char* rule_id;
    const char* reason;
  };
  // Head layout: A first, then rule_id, then reason. A missing id defaults to "datalog", and a
  // missing reason to "Rule <id> triggered". An id constant is rendered as its decimal number.
  const std::vector<Case> cases = {
      {"escalate without id or reason", atom("escalate", {var("A")}), Outcome::Escalate, "datalog",
       "Rule datalog triggered"},
      {"no arguments at all", atom("deny"), Outcome::Deny, "datalog", "Rule datalog triggered"},
      {"id given as a number", atom("deny", {var("A"), id(7)}), Outcome::Deny, "7",
       "Rule 7 triggered"},
      {"reason given as a number", atom("escalate", {var("A"), text("r"), id(12)}),
       Outcome::Escalate, "r", "12"},
      {"id is a variable bound by the body", atom("deny", {var("A"), var("T")}), Outcome::Deny,
       "datalog", "Rule datalog triggered"},
      {"reason is a variable", atom("deny", {var("A"), text("r"), var("T")}), Outcome::Deny, "r",
       "Rule r triggered"},
      {"arguments after the third are ignored",
       atom("deny", {var("A"), text("r"), text("m"), text("extra")}), Outcome::Deny, "r", "m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Atom> case_body = body;
    // This atom binds T to "shell". The variable cases therefore show that even a bound head
    // variable does not supply the id or the reason.
    case_body.push_back(atom("tool_id", {var("A"), var("T")}));
    expect_finding(judge({rule(c.head, case_body)}, s, call, "shell"), c.outcome, c.rule_id,
                   c.reason);
  }
}

TEST(EvaluateDatalogTest, FirstSatisfiedDecisionRuleInListOrderWins) {
  RecordedSession s;
  const EventId call = s.call("shell");
  // No tool_id fact names "other", so this rule never holds. Placing it first shows that a failing
  // rule does not stop the search.
  const DatalogRule unsatisfiable =
      rule(atom("deny", {var("A"), text("never")}), {atom("tool_id", {var("A"), text("other")})});
  const DatalogRule escalate_shell = rule(atom("escalate", {var("A"), text("shell_escalate")}),
                                          {atom("tool_id", {var("A"), text("shell")})});
  // With no body, this rule holds whenever the search reaches it.
  const DatalogRule deny_always = rule(atom("deny", {var("A"), text("always")}));

  // The same three rules in two orders give different verdicts, so list order, not outcome
  // severity, decides.
  expect_finding(judge({unsatisfiable, escalate_shell, deny_always}, s, call, "shell"),
                 Outcome::Escalate, "shell_escalate", "Rule shell_escalate triggered");
  expect_finding(judge({unsatisfiable, deny_always, escalate_shell}, s, call, "shell"),
                 Outcome::Deny, "always", "Rule always triggered");
  // Predicate names are case-sensitive: Deny is a derivation rule, not a decision.
  EXPECT_FALSE(judge({rule(atom("Deny", {var("A")}))}, s, call, "shell").has_value());
  // An empty rule list gives no verdict.
  EXPECT_FALSE(judge({}, s, call, "shell").has_value());
  // reach_rules only derives facts and has no deny or escalate head, so it cannot decide.
  EXPECT_FALSE(judge(reach_rules(), s, call, "shell").has_value());
}

TEST(EvaluateDatalogTest, AtomsThatFitNoFactNeverFire) {
  RecordedSession s;
  const EventId call = s.call("shell");
  // Each body names something with no fitting tuple, so deny(A) must never fire.
  const std::vector<std::vector<Atom>> bodies = {
      {atom("nothing_provides_this", {var("X")})},
      {atom("tool_call", {var("A"), var("X")})},        // arity 2 where the facts have 1
      {atom("tool_id", {var("A")})},                    // arity 1 where the facts have 2
      {atom("tool_id", {var("A"), text("Shell")})},     // texts are case-sensitive
      {atom("param", {var("A"), var("K"), var("V")})},  // no parameters
  };
  for (const auto& body : bodies) {
    // The first predicate of the body labels a failure.
    EXPECT_FALSE(judge({rule(atom("deny", {var("A")}), body)}, s, call, "shell").has_value())
        << body.front().predicate;
  }
}

TEST(EvaluateDatalogTest, ParametersAreFactsOfTheCall) {
  RecordedSession s;
  const EventId call = s.call("write");
  const std::vector<std::pair<std::string, std::string>> params = {{"mode", "append"},
                                                                   {"path", "/etc/passwd"}};
  // key(K) collects the parameter keys. The deny rule needs both "mode" and "path", so dropping
  // "mode" stops it.
  const std::vector<DatalogRule> rules = {
      rule(atom("key", {var("K")}), {atom("param", {var("A"), var("K"), var("V")})}),
      rule(atom("deny", {var("A"), text("both_keys")}),
           {atom("key", {text("mode")}), atom("key", {text("path")})}),
  };
  expect_finding(judge(rules, s, call, "write", params), Outcome::Deny, "both_keys",
                 "Rule both_keys triggered");
  EXPECT_FALSE(judge(rules, s, call, "write", {{"path", "/etc/passwd"}}).has_value());

  // The exact value must match as text, so /etc/hosts does not trigger this rule.
  const std::vector<DatalogRule> exact = {
      rule(atom("deny", {var("A"), text("passwd")}),
           {atom("param", {var("A"), text("path"), text("/etc/passwd")})}),
  };
  EXPECT_TRUE(judge(exact, s, call, "write", params).has_value());
  EXPECT_FALSE(judge(exact, s, call, "write", {{"path", "/etc/hosts"}}).has_value());
}

TEST(EvaluateDatalogTest, DerivationRulesFeedDecisions) {
  RecordedSession s;
  s.content(kUser);
  const EventId call = s.call("fetch");
  // Only events before the call flow into it (see the earlier reserved-variable test). This
  // assertion confirms that the call is not labelled, so any case that fires does so through its
  // rules.
  s.content(kExternal, {"external"});  // recorded after the call, so not flowing into it
  ASSERT_FALSE(s.trace.is_traced_to(call, "external"));

  struct Case {
    const char* name;
    std::vector<DatalogRule> rules;
    bool fires;
  };
  // These two decision rules are reused by several cases below.
  const DatalogRule deny_marked = rule(atom("deny", {var("A")}), {atom("marked", {var("A")})});
  const DatalogRule deny_flag = rule(atom("deny", {var("A")}), {atom("flag", {text("on")})});
  // Cases in brief. A in a derivation body still means only the call, which is unlabelled here.
  // Action is an ordinary variable, so it matches the later external event. X is never bound in an
  // event-only body. traced can be extended by a head. A rule listed earlier can use facts derived
  // by a rule listed later. Event ids are Id values, so text("0") never matches them.
  const std::vector<Case> cases = {
      {"tool_call binds an ordinary variable to the call",
       {rule(atom("marked", {var("X")}), {atom("tool_call", {var("X")})}), deny_marked},
       true},
      {"A in a derivation body matches only the call",
       {rule(atom("marked", {var("A")}), {atom("traced", {var("A"), text("external")})}),
        rule(atom("deny", {var("A")}), {atom("marked", {var("X")})})},
       false},
      {"an ordinary variable matches any event",
       {rule(atom("flag", {text("on")}), {atom("traced", {var("Action"), text("external")})}),
        deny_flag},
       true},
      {"an unbound head variable derives nothing",
       {rule(atom("marked", {var("X"), var("Y")}), {atom("event", {var("X")})}),
        rule(atom("deny", {var("A")}), {atom("marked", {var("X"), var("Y")})})},
       false},
      {"a head with A not bound by the body derives nothing",
       {rule(atom("marked", {var("A")}), {atom("event", {var("X")})}), deny_marked},
       false},
      {"a bodiless rule adds its constant head",
       {rule(atom("flag", {text("on")})), deny_flag},
       true},
      {"a bodiless rule with a variable head adds nothing",
       {rule(atom("flag", {var("X")})), deny_flag},
       false},
      {"a head may add to a base predicate",
       {rule(atom("traced", {var("X"), text("external")}), {atom("tool_call", {var("X")})}),
        rule(atom("deny", {var("A")}), {atom("traced", {var("A"), text("external")})})},
       true},
      {"derivations chain through rules listed in any order",
       {deny_flag, rule(atom("flag", {text("on")}), {atom("marked", {var("X")})}),
        rule(atom("marked", {var("X")}), {atom("tool_id", {var("X"), text("fetch")})})},
       true},
      {"an id constant never equals a text",
       {rule(atom("flag", {text("on")}), {atom("event", {text("0")})}), deny_flag},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only whether a verdict exists is checked, since the deny heads use the default id and
    // reason.
    EXPECT_EQ(judge(c.rules, s, call, "fetch").has_value(), c.fires);
  }
}

// A chain 0 -> 1 -> ... -> 299 -> call, and one more event outside the chain.
class LongChainTest : public ::testing::Test {
 protected:
  // Ids 0 to 299 form the chain, outside_ becomes 300 and the call becomes 301. This relies on the
  // store numbering records in insertion order.
  static constexpr EventId kLength = 300;

  void SetUp() override {
    s_.store.insert(ContentPayload{}, {});
    // Each record takes the previous id as its only input, so the loop counter is both the new id
    // and the next record's input.
    for (EventId id = 1; id < kLength; ++id) s_.store.insert(ContentPayload{}, {id - 1});
    outside_ = s_.store.insert(ContentPayload{}, {});
    ToolCallPayload payload;
    payload.tool = s_.store.intern("fetch");
    call_ = s_.store.insert(payload, {kLength - 1});
  }

  // The decision needs the reach closure to cross up to 300 edges from an external event to the
  // call.
  std::vector<DatalogRule> rules() const {
    std::vector<DatalogRule> rules = reach_rules();
    rules.push_back(
        rule(atom("deny", {var("A"), text("r1"), text("m1")}),
             {atom("reach", {var("X"), var("A")}), atom("traced", {var("X"), text("external")})}));
    return rules;
  }

  RecordedSession s_;
  EventId outside_ = 0;
  EventId call_ = 0;
};

TEST_F(LongChainTest, DeniesWhenTheFarthestAncestorIsExternal) {
  // The label sits on event 0, 300 edges upstream of the call.
  s_.trace.merge_into(0, {"external"});
  expect_finding(judge(rules(), s_, call_, "fetch"), Outcome::Deny, "r1", "m1");
}

TEST_F(LongChainTest, AnExternalEventOutsideTheChainDoesNotCount) {
  // outside_ has no inputs and feeds nothing, so no reach fact connects it to the call.
  s_.trace.merge_into(outside_, {"external"});
  EXPECT_FALSE(judge(rules(), s_, call_, "fetch").has_value());
}

// A predicate that is present but empty on one side and absent on the other should not count as a
// difference between the two fixpoints.
FactBase without_empty_sets(FactBase facts) {
  std::erase_if(facts, [](const auto& entry) { return entry.second.empty(); });
  return facts;
}

// Events with random inputs: mostly earlier events, now and then a later one (a cycle) or a
// missing id; some carry a label.
void fill_random_graph(RecordedSession& s, EventId events, std::mt19937& random) {
  // For each event: each earlier id is an input with chance 1/4, each later id with chance 1/40
  // (making cycles possible), and with chance 1/10 the unrecorded id 1000+e is an input. With
  // chance 1/5 the event gets one label, external or injected with equal odds. The graphs here
  // have fewer than 1000 events.
  for (EventId e = 0; e < events; ++e) {
    InputList inputs;
    for (EventId from = 0; from < events; ++from) {
      const bool earlier = from < e && random() % 4 == 0;
      const bool later = from > e && random() % 40 == 0;
      if (earlier || later) inputs.push_back(from);
    }
    if (random() % 10 == 0) inputs.push_back(1000 + e);
    s.store.insert(ContentPayload{}, std::move(inputs));
    // Labelling by e relies on e being the id the store just assigned.
    if (random() % 5 == 0) s.trace.merge_into(e, {random() % 2 ? "external" : "injected"});
  }
}

TEST(DatalogDerivationTest, AgreesWithThePlainFixpointOnRandomGraphs) {
  // A is among the shared variables so that reserved-variable behaviour is compared too.
  const auto X = var("X"), Y = var("Y"), Z = var("Z"), L = var("L"), A = var("A");
  // The sets cover left and right recursion, symmetry, the reserved A in derivations, heads
  // extending the base predicate traced, one name used at two arities, mutual recursion, a
  // bodiless head with a variable that must add nothing, and both constant kinds.
  const std::vector<std::pair<const char*, std::vector<DatalogRule>>> rule_sets = {
      {"transitive closure", reach_rules()},
      {"closure joined the other way round",
       {rule(atom("r", {X, Y}), {atom("dataflow", {X, Y})}),
        rule(atom("r", {X, Z}), {atom("dataflow", {X, Y}), atom("r", {Y, Z})}),
        rule(atom("cycle", {X}), {atom("r", {X, X})})}},
      {"symmetric links and shared labels",
       {rule(atom("link", {X, Y}), {atom("dataflow", {X, Y})}),
        rule(atom("link", {Y, X}), {atom("link", {X, Y})}),
        rule(atom("same", {X, Y}), {atom("traced", {X, L}), atom("traced", {Y, L})}),
        rule(atom("near", {X, Y}), {atom("same", {X, Y}), atom("link", {X, Y})})}},
      {"ancestors of the call",
       {rule(atom("anc", {X}), {atom("dataflow", {X, A})}),
        rule(atom("anc", {X}), {atom("dataflow", {X, Y}), atom("anc", {Y})}),
        rule(atom("anc_call", {A, X}), {atom("anc", {X}), atom("tool_call", {A})})}},
      {"labels pushed along edges into a base predicate, mixed arities",
       {rule(atom("traced", {Y, L}), {atom("traced", {X, L}), atom("dataflow", {X, Y})}),
        rule(atom("tag", {X, text("hot")}), {atom("traced", {X, text("external")})}),
        rule(atom("tag", {X}), {atom("event", {X})}),
        rule(atom("hot", {X}), {atom("tag", {X, text("hot")}), atom("tag", {X})})}},
      {"mutual recursion from a bodiless seed",
       {rule(atom("even", {id(0)})),
        rule(atom("odd", {Y}), {atom("even", {X}), atom("dataflow", {X, Y})}),
        rule(atom("even", {Y}), {atom("odd", {X}), atom("dataflow", {X, Y})}),
        rule(atom("both", {X}), {atom("even", {X}), atom("odd", {X})}), rule(atom("seed", {X}))}},
      {"constants of both kinds",
       {rule(atom("p", {text("0")})), rule(atom("q", {X}), {atom("p", {X}), atom("event", {X})}),
        rule(atom("from_zero", {Y}), {atom("dataflow", {id(0), Y})}),
        rule(atom("from_zero", {Z}), {atom("from_zero", {Y}), atom("dataflow", {Y, Z})})}},
  };

  // A fixed seed makes every run build the same graphs and calls.
  std::mt19937 random(20240611);
  for (int graph = 0; graph < 6; ++graph) {
    RecordedSession s;
    // The graphs have 12, 16, 20, 24, 28 and 32 events, and the call is always a recorded id.
    const EventId events = 12 + graph * 4;
    fill_random_graph(s, events, random);
    const EventId call = random() % events;
    const DatalogBuiltins builtins{{{"k", "v"}}, "tool", s.store, s.trace, call};
    for (const auto& [name, rules] : rule_sets) {
      SCOPED_TRACE(::testing::Message() << "graph " << graph << ", " << name);
      // derive_to_fixpoint changes its facts in place, so each rule set starts from freshly built
      // base facts, and the reference gets its own copy.
      FactBase derived = detail::build_base_facts(builtins);
      detail::derive_to_fixpoint(rules, derived, call);
      const FactBase expected = plain_fixpoint(rules, detail::build_base_facts(builtins), call);
      EXPECT_EQ(without_empty_sets(derived), without_empty_sets(expected));
    }
  }
}

// Decision rules go through the same semi-naive join as the derivation; each body must hold
// exactly when the naive join finds a match with `A` bound to the call.
TEST(DatalogDecisionTest, AgreesWithThePlainJoinOnRandomGraphs) {
  const auto X = var("X"), Y = var("Y"), Z = var("Z"), L = var("L"), A = var("A");
  const std::vector<DatalogRule> derivations = reach_rules();
  const std::vector<std::pair<const char*, DatalogRule>> decisions = {
      {"call reached from an external event",
       rule(atom("deny", {A, text("r")}),
            {atom("reach", {X, A}), atom("traced", {X, text("external")})})},
      {"call reached from an injected event through a labelled middle",
       rule(atom("escalate", {A}), {atom("traced", {Y, L}), atom("reach", {X, Y}),
                                    atom("reach", {Y, A}), atom("traced", {X, text("injected")})})},
      {"call on a cycle", rule(atom("deny", {A}), {atom("reach", {A, A})})},
      {"any two events with the same label",
       rule(atom("deny", {X}),
            {atom("traced", {X, L}), atom("traced", {Y, L}), atom("dataflow", {X, Y})})},
      {"a parameter of the call", rule(atom("deny", {}), {atom("param", {A, text("k"), Z})})},
      {"a parameter the call lacks", rule(atom("deny", {}), {atom("param", {A, text("q"), Z})})},
      {"the call as a constant id", rule(atom("deny", {}), {atom("tool_call", {id(3)})})},
      {"wrong arity never matches", rule(atom("deny", {}), {atom("dataflow", {X})})},
      {"an unknown predicate", rule(atom("deny", {}), {atom("nowhere", {X})})},
      {"no body at all", rule(atom("escalate", {}))},
  };

  std::mt19937 random(20240612);
  // These count the outcomes of the naive join, to show that both answers occur.
  std::size_t held = 0;
  std::size_t failed = 0;
  for (int graph = 0; graph < 8; ++graph) {
    RecordedSession s;
    const EventId events = 8 + graph * 3;
    fill_random_graph(s, events, random);
    const EventId call = random() % events;
    const DatalogBuiltins builtins{{{"k", "v"}}, "tool", s.store, s.trace, call};
    FactBase facts = detail::build_base_facts(builtins);
    // The derivations run once per graph, so both joins judge over the same derived facts.
    detail::derive_to_fixpoint(derivations, facts, call);
    for (const auto& [name, decision] : decisions) {
      SCOPED_TRACE(::testing::Message() << "graph " << graph << ", " << name);
      const std::vector<DatalogRule> one = {decision};
      // Each decision is judged alone first, so a disagreement is pinned to one rule.
      const bool naive = reference::plain_decision(one, facts, call) != nullptr;
      const bool joined = detail::first_holding_decision(one, facts, call) != nullptr;
      EXPECT_EQ(joined, naive);
      // This increments whichever counter matches the naive answer.
      ++(naive ? held : failed);
    }
    // With every rule at once, both pick the same first rule.
    std::vector<DatalogRule> all;
    for (const auto& entry : decisions) all.push_back(entry.second);
    const DatalogRule* naive = reference::plain_decision(all, facts, call);
    const DatalogRule* joined = detail::first_holding_decision(all, facts, call);
    // Pointers are turned into indexes into `all`, with -1 for none, so a mismatch reports which
    // rule each join chose.
    EXPECT_EQ(joined == nullptr ? -1 : joined - all.data(),
              naive == nullptr ? -1 : naive - all.data());
  }
  // The graphs exercise both answers, so agreement is not agreement on one constant answer.
  EXPECT_GT(held, 0u);
  EXPECT_GT(failed, 0u);
}

// Facts built for a rule set leave empty the graph's predicates that no body reads, and
// judge exactly as the full facts do.
TEST(DatalogBaseFactsTest, PredicatesNoBodyReadsAreLeftEmptyWithoutChangingTheJudgment) {
  const auto X = var("X"), Y = var("Y"), Z = var("Z"), A = var("A");
  struct Case {
    const char* name;
    std::vector<DatalogRule> rules;
    // This lists which of the three graph predicates the lean facts must fill.
    std::vector<const char*> filled;  // of event, dataflow, traced
  };
  // Each case reads a different set of graph predicates. In the last case dataflow appears only in
  // a head, so no body reads it and it stays empty while tool_call still drives the decision.
  const std::vector<Case> cases = {
      {"the call's parameters only",
       {rule(atom("deny", {A, text("p")}), {atom("param", {A, text("k"), Z})})},
       {}},
      {"labels, read by a derivation",
       {rule(atom("hot", {X}), {atom("traced", {X, text("external")})}),
        rule(atom("escalate", {A}), {atom("hot", {X}), atom("tool_call", {A})})},
       {"traced"}},
      {"reachability and events",
       [&] {
         std::vector<DatalogRule> rules = reach_rules();
         rules.push_back(rule(atom("deny", {A}), {atom("reach", {X, A}), atom("event", {X})}));
         return rules;
       }(),
       {"event", "dataflow"}},
      {"a base predicate only in a head",
       {rule(atom("dataflow", {Y, X}), {atom("tool_call", {X}), atom("tool_id", {X, Y})}),
        rule(atom("deny", {A}), {atom("tool_call", {A})})},
       {}},
  };
  std::mt19937 random(20240613);
  RecordedSession s;
  fill_random_graph(s, 20, random);
  // Both calls are recorded ids in this 20-event graph.
  for (EventId call : {EventId{3}, EventId{19}}) {
    const DatalogBuiltins builtins{{{"k", "v"}}, "tool", s.store, s.trace, call};
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", call " << call);
      // Passing the rules lets fact building skip graph predicates that no body reads.
      FactBase lean = detail::build_base_facts(builtins, c.rules);
      FactBase full = detail::build_base_facts(builtins);
      for (const char* predicate : {"event", "dataflow", "traced"}) {
        // Strings are compared by content, because comparing const char* values would compare
        // addresses.
        const bool filled = std::find_if(c.filled.begin(), c.filled.end(), [&](const char* p) {
                              return std::string_view(p) == predicate;
                            }) != c.filled.end();
        // A skipped predicate must still be present as an empty set.
        ASSERT_TRUE(lean.contains(predicate));
        EXPECT_EQ(lean.at(predicate), filled ? full.at(predicate) : FactSet{}) << predicate;
      }
      detail::derive_to_fixpoint(c.rules, lean, call);
      detail::derive_to_fixpoint(c.rules, full, call);
      // Both results point into c.rules, so equal pointers mean the same rule was chosen.
      const DatalogRule* from_lean = detail::first_holding_decision(c.rules, lean, call);
      const DatalogRule* from_full = detail::first_holding_decision(c.rules, full, call);
      EXPECT_EQ(from_lean, from_full);
      EXPECT_NE(from_full, nullptr) << "each case is built to decide";
    }
  }
}

// A session in which every event derives from every earlier one, some also from a later or
// an unrecorded id, and some carry labels.
void fill_session_graph(RecordedSession& s, EventId events, std::mt19937& random) {
  // Beyond its run of inputs, each event sometimes takes a later id e+1 to e+3 (unrecorded past
  // the last event), sometimes the unrecorded id 500+e, and with chance 1/7 one label.
  for (EventId e = 0; e < events; ++e) {
    InputList inputs;
    inputs.push_run(e);
    if (random() % 6 == 0) inputs.push_back(e + 1 + random() % 3);
    if (random() % 8 == 0) inputs.push_back(500 + e);
    s.store.insert(ContentPayload{}, std::move(inputs));
    if (random() % 7 == 0) s.trace.merge_into(e, {random() % 2 ? "external" : "injected"});
  }
}

// Decision bodies that read the graph judge alike whether its predicates are filled up front
// or looked up as the bodies ask, for every way a body can name the tuples it wants. A body
// that names the call's edges leaves `dataflow` unfilled.
TEST(DatalogGraphLookupTest, DecisionsMatchThoseFromFilledFactsOnRandomGraphs) {
  const auto X = var("X"), Y = var("Y"), L = var("L"), V = var("V"), A = var("A");
  struct Case {
    const char* name;
    std::vector<DatalogRule> rules;
    // When true, the test also checks that lean facts never fill dataflow. When false, that is
    // left unchecked.
    bool dataflow_stays_empty;
  };
  // The cases include call-anchored edges in either direction, a fixed source id, the call's own
  // labels, a label looked up before its event is known, an unanchored edge scan, text values and
  // wrong arities, derivations reading edges, and a derivation adding an edge to a fixed id that
  // the decision reads.
  const std::vector<Case> cases = {
      {"an input of the call carries a label",
       {rule(atom("deny", {A}), {atom("dataflow", {X, A}), atom("traced", {X, text("external")})})},
       true},
      {"an event named the call as its input",
       {rule(atom("deny", {A}), {atom("dataflow", {A, X}), atom("event", {X})})}, true},
      {"an input of an input was recorded and labelled",
       {rule(atom("deny", {A}), {atom("tool_call", {A}), atom("dataflow", {X, A}),
                                 atom("dataflow", {Y, X}), atom("event", {Y}),
                                 atom("traced", {Y, text("injected")})})},
       true},
      {"an edge from a fixed event into the call",
       {rule(atom("escalate", {A}), {atom("dataflow", {id(3), A})})}, true},
      {"the call's own labels",
       {rule(atom("deny", {A}), {atom("traced", {A, L}), atom("traced", {X, L}),
                                 atom("dataflow", {X, A})})},
       true},
      {"a label asked for without its event",
       {rule(atom("deny", {A}), {atom("traced", {X, text("injected")}), atom("dataflow", {X, Y}),
                                 atom("dataflow", {Y, A})})},
       true},
      {"every edge, then the call's",
       {rule(atom("deny", {A}), {atom("dataflow", {X, Y}), atom("dataflow", {Y, A}),
                                 atom("traced", {X, text("external")})})},
       false},
      {"texts and wrong arities find nothing",
       {rule(atom("deny", {A}), {atom("param", {A, text("k"), V}), atom("event", {V})}),
        rule(atom("deny", {A}), {atom("dataflow", {A})}),
        rule(atom("deny", {A}), {atom("event", {A, X})}),
        rule(atom("escalate", {A}), {atom("dataflow", {X, A})})},
       true},
      {"derivations read the edges, a decision the events",
       [&] {
         std::vector<DatalogRule> rules = reach_rules();
         rules.push_back(rule(atom("deny", {A}), {atom("reach", {X, A}), atom("event", {X}),
                                                  atom("traced", {X, text("external")})}));
         return rules;
       }(),
       false},
      {"a derivation adds edges a decision reads",
       {rule(atom("dataflow", {A, id(7)}), {atom("tool_call", {A})}),
        rule(atom("deny", {A}), {atom("dataflow", {X, id(7)}), atom("dataflow", {X, A})})},
       false},
  };
  std::mt19937 random(20261213);
  // decided counts, for each case, the judgments with a verdict, out of `judged` judgments in all.
  std::vector<std::size_t> decided(cases.size(), 0);
  std::size_t judged = 0;
  for (int graph = 0; graph < 12; ++graph) {
    RecordedSession s;
    // Graphs have 10 to 39 events, and even and odd graphs alternate between the two shapes.
    const EventId events = 10 + random() % 30;
    if (graph % 2 == 0) {
      fill_random_graph(s, events, random);
    } else {
      fill_session_graph(s, events, random);
    }
    // The call runs two ids past the last event, so unrecorded calls are judged too.
    for (EventId call = 0; call < events + 2; ++call) {
      const DatalogBuiltins builtins{{{"k", "v"}}, "tool", s.store, s.trace, call};
      ++judged;
      for (std::size_t c = 0; c < cases.size(); ++c) {
        const Case& test = cases[c];
        SCOPED_TRACE(::testing::Message() << test.name << ", graph " << graph << ", call " << call);
        // The reference verdict comes from fully filled base facts.
        FactBase full = detail::build_base_facts(builtins);
        detail::derive_to_fixpoint(test.rules, full, call);
        const DatalogRule* expected = detail::first_holding_decision(test.rules, full, call);

        // read covers the graph predicates any body reads, and filled covers those the derivations
        // need. The lookup serves exactly what is read but not filled, with flags in the order
        // event, dataflow, traced.
        const detail::GraphPredicates read = detail::read_by(test.rules);
        const detail::GraphPredicates filled = detail::needed_by_derivations(test.rules);
        FactBase lean = detail::build_base_facts(builtins, filled);
        detail::derive_to_fixpoint(test.rules, lean, call);
        const detail::GraphLookup lookup(
            builtins, {read.event && !filled.event, read.dataflow && !filled.dataflow,
                       read.traced && !filled.traced});
        // Both sides point into test.rules, so equal pointers mean the same deciding rule.
        EXPECT_EQ(detail::first_holding_decision(test.rules, lean, call, &lookup), expected);
        if (test.dataflow_stays_empty) {
          EXPECT_TRUE(lean.at("dataflow").empty());
        }
        // The public entry point must agree with the reference on whether any rule decides.
        EXPECT_EQ(evaluate_datalog(test.rules, builtins).has_value(), expected != nullptr);
        if (expected != nullptr) ++decided[c];
      }
    }
  }
  // Each case must decide in some judgments and not in others, so agreement is never agreement on
  // one constant answer.
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(cases[c].name);
    EXPECT_GT(decided[c], 0u) << "the case never decides";
    EXPECT_LT(decided[c], judged) << "the case always decides";
  }
}

}  // namespace
}  // namespace mobrel
