#include "mobrel/engine.h"

#include <gtest/gtest.h>

#include <variant>

#include "mobrel/host_calls.h"
#include "mobrel/limits.h"

namespace mobrel {
namespace {

using Ids = std::vector<EventId>;

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

EventId ingest(Engine& engine, TrustLevel trust, std::string_view content = "c") {
  return engine.ingest(bytes(content), trust, nullptr);
}

Decision propose(Engine& engine, std::string_view tool, std::string_view params = "{}",
                 std::optional<std::span<const EventId>> sources = std::nullopt) {
  return engine.propose(tool, bytes(params), std::nullopt, sources);
}

Ids inputs_of(const Engine& engine, EventId id) {
  return engine.store().find(id)->inputs.to_vector();
}

TEST(EngineTest, NewEngineHoldsTheBuiltInRulesAndNothingElse) {
  Engine engine(InputMode::AllSession);
  ASSERT_EQ(engine.rules().size(), 6u);
  EXPECT_EQ(engine.rules().front().name, "mobrel.default.external-trace-containment");
  EXPECT_EQ(engine.rules().back().name, "mobrel.default.rate-limit");
  EXPECT_EQ(engine.store().size(), 0u);
  EXPECT_EQ(engine.registry().size(), 0u);
  EXPECT_EQ(ingest(engine, TrustLevel::User), 0u);
  EXPECT_TRUE(inputs_of(engine, 0).empty());
}

TEST(EngineTest, LoadingPoliciesIsAllOrNothing) {
  Engine engine(InputMode::AllSession);
  auto two = engine.load_policies_yaml(
      "policies:\n  - {name: a, when: {}, action: deny}\n  - {name: b, when: {}, action: halt}\n");
  ASSERT_TRUE(std::holds_alternative<std::size_t>(two));
  EXPECT_EQ(std::get<std::size_t>(two), 2u);
  ASSERT_EQ(engine.rules().size(), 8u);
  EXPECT_EQ(engine.rules()[6].name, "a");

  auto bad = engine.load_policies_yaml(
      "policies:\n  - {name: c, when: {}, action: deny}\n  - {when: {}, action: deny}\n");
  ASSERT_TRUE(std::holds_alternative<std::string>(bad));
  EXPECT_EQ(std::get<std::string>(bad),
            "Parse(Error(\"policies[1]: missing field `name`\", line: 3, column: 5))");
  EXPECT_EQ(engine.rules().size(), 8u);

  auto none = engine.load_policies_yaml("policies: []\n");
  EXPECT_EQ(std::get<std::size_t>(none), 0u);
  EXPECT_EQ(Engine::new_with_policies(InputMode::AllSession, {}).rules().size(), 0u);
}

TEST(EngineTest, InputModes) {
  Engine all(InputMode::AllSession);
  for (int i = 0; i < 3; ++i) ingest(all, TrustLevel::User);
  EXPECT_EQ(inputs_of(all, ingest(all, TrustLevel::User)), (Ids{0, 1, 2}));
  const EventId named[] = {9, 9};
  EXPECT_EQ(inputs_of(all, propose(all, "t", "{}", named).event_id), (Ids{0, 1, 2, 3}));

  Engine explicit_only(InputMode::ExplicitOnly);
  ingest(explicit_only, TrustLevel::User);
  EXPECT_TRUE(inputs_of(explicit_only, ingest(explicit_only, TrustLevel::User)).empty());
  const EventId repeated[] = {1, 0, 1};
  EXPECT_EQ(inputs_of(explicit_only, propose(explicit_only, "t", "{}", repeated).event_id),
            (Ids{1, 0, 1}));
  EXPECT_TRUE(inputs_of(explicit_only, propose(explicit_only, "t").event_id).empty());

  Engine mixed(InputMode::SessionAndExplicit);
  ingest(mixed, TrustLevel::User);
  ingest(mixed, TrustLevel::User);
  const EventId sources[] = {1, 7, 7, 0, 8};
  EXPECT_EQ(inputs_of(mixed, propose(mixed, "t", "{}", sources).event_id), (Ids{0, 1, 7, 8}));
}

TEST(EngineTest, ExternalContentTaintsEverythingAfterIt) {
  Engine engine(InputMode::AllSession);
  const EventId user = ingest(engine, TrustLevel::User);
  const EventId web = ingest(engine, TrustLevel::External);
  const EventId later = ingest(engine, TrustLevel::User);
  const EventId call = propose(engine, "t").event_id;
  EXPECT_FALSE(engine.is_traced_to(user, "external"));
  EXPECT_TRUE(engine.is_traced_to(web, "external"));
  EXPECT_TRUE(engine.is_traced_to(later, "external"));
  EXPECT_TRUE(engine.is_traced_to(call, "external"));
  EXPECT_TRUE(engine.is_traced_to(ingest(engine, TrustLevel::Unknown), "external"));
  EXPECT_EQ(engine.session_events().to_vector(), (Ids{0, 1, 2, 3, 4}));
}

TEST(EngineTest, ExternalLabelDoesNotReplaceAHostLabel) {
  Engine engine(InputMode::AllSession);
  engine.set_label(0, "local_sensitive");  // before anything is recorded
  ASSERT_EQ(ingest(engine, TrustLevel::External), 0u);
  EXPECT_EQ(engine.trace().trace_set(0), (LabelSet{"external", "local_sensitive"}));
}

TEST(EngineTest, ResultNamingAFutureCallGetsThatEventsLabelsLater) {
  Engine engine(InputMode::AllSession);
  ingest(engine, TrustLevel::User);
  ingest(engine, TrustLevel::User);
  const EventId result = engine.record_result(5, bytes("out"), 0);
  ASSERT_EQ(result, 2u);
  EXPECT_EQ(inputs_of(engine, result), Ids{5});
  EXPECT_EQ(ingest(engine, TrustLevel::User), 3u);
  EXPECT_EQ(ingest(engine, TrustLevel::User), 4u);
  EXPECT_EQ(ingest(engine, TrustLevel::External), 5u);
  for (EventId id : {2, 3, 4, 5}) EXPECT_TRUE(engine.is_traced_to(id, "external")) << id;
  for (EventId id : {0, 1}) EXPECT_FALSE(engine.is_traced_to(id, "external")) << id;
}

TEST(EngineTest, ExplicitCyclesTerminate) {
  Engine engine(InputMode::ExplicitOnly);
  const EventId future[] = {1};
  propose(engine, "t", "{}", future);  // 0 names 1 before it exists
  const EventId back[] = {0};
  propose(engine, "t", "{}", back);  // 1 derives from 0: a cycle
  engine.set_label(1, "x");
  EXPECT_TRUE(engine.is_traced_to(0, "x"));
  EXPECT_TRUE(engine.is_traced_to(1, "x"));
}

TEST(EngineTest, SetLabelReachesEventsDerivedEarlier) {
  Engine engine(InputMode::AllSession);
  ingest(engine, TrustLevel::User);
  propose(engine, "t");
  engine.set_label(0, "local_sensitive");
  EXPECT_TRUE(engine.is_traced_to(1, "local_sensitive"));
  EXPECT_TRUE(engine.is_traced_to(ingest(engine, TrustLevel::System), "local_sensitive"));
  engine.set_label(77, "");  // any id, any text
  EXPECT_TRUE(engine.is_traced_to(77, ""));
  EXPECT_FALSE(engine.explain(77).has_value());
}

TEST(EngineTest, ContentMetadata) {
  Engine engine(InputMode::AllSession);
  auto content_of = [&](const Metadata* metadata) {
    return engine.store()
        .find(engine.ingest({}, TrustLevel::User, metadata))
        ->payload.get<ContentPayload>();
  };
  Metadata both{{"channel", "web"}, {"sender", ""}, {"sender_id", "u1"}};
  Metadata id_only{{"sender_id", "u1"}, {"Channel", "x"}};
  EXPECT_EQ(content_of(&both).channel, "web");
  EXPECT_EQ(content_of(&both).sender, "");  // "sender" wins even when empty
  EXPECT_EQ(content_of(&id_only).sender, "u1");
  EXPECT_EQ(content_of(&id_only).channel, "");
  ContentPayload none = content_of(nullptr);
  EXPECT_EQ(none.channel, "");
  EXPECT_EQ(none.content_len, 0u);
  EXPECT_EQ(none.content_hash, blake3_digest(std::string_view()));
}

TEST(EngineTest, ParamKeys) {
  Engine engine(InputMode::AllSession);
  auto keys_of = [&](std::string_view params) {
    const TextList keys = engine.store()
                              .find(propose(engine, "t", params).event_id)
                              ->payload.get<ToolCallPayload>()
                              .param_keys;
    return std::vector<std::string>(keys.begin(), keys.end());
  };
  using Keys = std::vector<std::string>;
  EXPECT_EQ(keys_of(R"({"b":1,"a":2,"b":3})"), (Keys{"a", "b"}));
  EXPECT_EQ(keys_of(R"( {"\u00e9":1,"z":0,"Z":0} )"), (Keys{"Z", "z", "\xC3\xA9"}));
  EXPECT_EQ(keys_of("[1]"), Keys{});
  EXPECT_EQ(keys_of("3"), Keys{});
  EXPECT_EQ(keys_of("not json"), Keys{});
  EXPECT_EQ(keys_of(R"({"a":1} x)"), Keys{});
  const std::string deep = R"({"k":)" + std::string(126, '[') + std::string(126, ']') + "}";
  const std::string deeper = R"({"k":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(keys_of(deep), Keys{"k"});
  EXPECT_EQ(keys_of(deeper), Keys{});
}

// Calls one after another, each document read after the one before it: names repeated in
// the same order, in another order, fewer, none, many, long, and escaped.
TEST(EngineTest, ParamKeysOfConsecutiveCalls) {
  Engine engine(InputMode::AllSession);
  using Keys = std::vector<std::string>;
  std::string many = "{";
  Keys many_keys;
  for (int i = 0; i < 40; ++i) {
    many += (i ? ",\"n" : "\"n") + std::to_string(i) + "\":0";
    many_keys.push_back("n" + std::to_string(i));
  }
  many += "}";
  std::sort(many_keys.begin(), many_keys.end());
  const std::string long_name = "{\"" + std::string(5000, 'n') + "\":1}";
  const std::pair<std::string, Keys> calls[] = {
      {R"({"b":1,"a":2})", {"a", "b"}},
      {R"({"b":5,"a":6})", {"a", "b"}},
      {R"({"a":1,"b":2})", {"a", "b"}},
      {R"({"a":1,"b":2,"a":3})", {"a", "b"}},
      {R"({"a":1})", {"a"}},
      {R"({"a":[1]})", {"a"}},
      {"[1]", {}},
      {"not json", {}},
      {many, many_keys},
      {"{}", {}},
      {many, many_keys},
      {many, many_keys},
      {"x", {}},
      {R"({"a\u0041":1})", {"aA"}},
      {R"({"a\u0041":2})", {"aA"}},
      {R"({"aA":1})", {"aA"}},
      {long_name, {std::string(5000, 'n')}},
      {"{}", {}},
      {long_name, {std::string(5000, 'n')}},
      {R"({"b":1,"a":2})", {"a", "b"}},
  };
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    const TextList keys = engine.store()
                              .find(propose(engine, "t", calls[i].first).event_id)
                              ->payload.get<ToolCallPayload>()
                              .param_keys;
    EXPECT_EQ(Keys(keys.begin(), keys.end()), calls[i].second) << "call " << i;
  }
}

TEST(EngineTest, RepeatedTextsAreHeldOnce) {
  Engine engine(InputMode::AllSession);
  const Metadata metadata{{"channel", "web"}, {"sender", "u1"}};
  auto round = [&](int i) {
    std::string params = R"({"path":"/tmp/)";
    params += std::to_string(i);
    params += R"(","m\u00e9":1})";
    engine.ingest(bytes(params), TrustLevel::User, &metadata);
    engine.propose("read_file", bytes(params), "read it", std::nullopt);
  };
  round(0);
  const std::size_t texts = engine.store().texts().texts();
  const std::size_t lists = engine.store().texts().lists();
  EXPECT_EQ(texts, 6u);  // web, u1, read_file, path, "m\xC3\xA9", read it
  EXPECT_EQ(lists, 1u);
  for (int i = 1; i < 50; ++i) round(i);
  EXPECT_EQ(engine.store().texts().texts(), texts);
  EXPECT_EQ(engine.store().texts().lists(), lists);
  const auto& call = engine.store().find(99)->payload.get<ToolCallPayload>();
  EXPECT_EQ(std::vector<std::string>(call.param_keys.begin(), call.param_keys.end()),
            (std::vector<std::string>{"m\xC3\xA9", "path"}));
  EXPECT_EQ(call.call_text, "read it");
}

TEST(EngineTest, DecisionsAndRecordingOfRefusedCalls) {
  Engine engine(InputMode::AllSession);
  Decision refused = propose(engine, "x");
  EXPECT_EQ(refused.verdict.outcome, Outcome::Deny);
  EXPECT_FALSE(refused.allowed());
  EXPECT_EQ(refused.verdict.rule_id, "mobrel.builtin.unregistered-tool");
  EXPECT_EQ(refused.verdict.reason, "Tool 'x' is not registered");
  EXPECT_NE(engine.store().find(refused.event_id), nullptr);
  EXPECT_EQ(engine.session_events().to_vector(), Ids{refused.event_id});

  engine.register_tool("x", {});
  Decision allowed = propose(engine, "x");
  EXPECT_TRUE(allowed.allowed());
  EXPECT_EQ(allowed.verdict.outcome, Outcome::Allow);
  EXPECT_FALSE(allowed.verdict.rule_id.has_value());
  EXPECT_EQ(allowed.verdict.reason, "");
}

// A call is judged by the registry and the rules as they stand when it is made, also when
// tools are registered again, rules are loaded, calls switch between tools, or the engine
// has moved.
TEST(EngineTest, DecisionsFollowTheRegistryAndTheRulesAsTheyChange) {
  Engine engine(InputMode::AllSession);
  ingest(engine, TrustLevel::External);
  auto rule_of = [](const Decision& d) { return d.verdict.rule_id.value_or("allowed"); };
  const std::string containment = "mobrel.default.external-trace-containment";
  const std::string unregistered = "mobrel.builtin.unregistered-tool";

  EXPECT_EQ(rule_of(propose(engine, "fetch")), unregistered);
  engine.register_tool("fetch", {RiskLevel::Low, "filesystem"});
  EXPECT_EQ(rule_of(propose(engine, "fetch")), "allowed");
  engine.register_tool("fetch", {RiskLevel::Medium, "network_outbound"});
  EXPECT_EQ(rule_of(propose(engine, "fetch")), containment);
  EXPECT_EQ(rule_of(propose(engine, "read")), unregistered);
  EXPECT_EQ(rule_of(propose(engine, "fetch")), containment);

  engine.register_tool("read", {RiskLevel::Low, std::nullopt});
  engine.register_tool("fetch", {RiskLevel::Low, "filesystem"});
  ASSERT_TRUE(std::holds_alternative<std::size_t>(engine.load_policies_yaml(
      "policies:\n  - {name: no-fetch, when: {tool: fetch}, action: deny}\n")));
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(rule_of(propose(engine, "read")), "allowed");
    EXPECT_EQ(rule_of(propose(engine, "fetch")), "no-fetch");
  }

  Engine moved = std::move(engine);
  EXPECT_EQ(rule_of(propose(moved, "fetch")), "no-fetch");
  moved.register_tool("fetch", {RiskLevel::High, "network_outbound"});
  EXPECT_EQ(rule_of(propose(moved, "fetch")), containment);
}

TEST(EngineTest, UndecodableToolNameIsRecordedEmptyAndNeverRegistered) {
  Engine engine(InputMode::AllSession);
  engine.register_tool("", {RiskLevel::Low, std::nullopt});
  ASSERT_TRUE(propose(engine, "").allowed());  // the empty name as text is registered

  Decision undecodable =
      engine.propose("", bytes("{}"), std::nullopt, std::nullopt, ToolNaming::Undecodable);
  EXPECT_EQ(undecodable.verdict.outcome, Outcome::Deny);
  EXPECT_EQ(undecodable.verdict.rule_id, "mobrel.builtin.unregistered-tool");
  EXPECT_EQ(undecodable.verdict.reason, "Tool '' is not registered");
  const EventRecord* record = engine.store().find(undecodable.event_id);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->payload.get<ToolCallPayload>().tool, "");
  EXPECT_EQ(engine.session_events().to_vector(), (Ids{0, 1}));
}

TEST(EngineTest, RateLimitCountsEveryRecordedCall) {
  std::uint64_t now = 1'000'000;
  Engine engine(InputMode::AllSession, [&] { return now; });
  engine.register_tool("a", {});
  engine.register_tool("b", {});
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(propose(engine, i % 2 ? "a" : "b").allowed()) << i;
  Decision thirty_first = propose(engine, "a");
  EXPECT_EQ(thirty_first.verdict.rule_id, "mobrel.default.rate-limit");
  EXPECT_EQ(thirty_first.verdict.reason, "Tool call rate limit exceeded (30/min)");
  EXPECT_FALSE(propose(engine, "b").allowed());  // refused calls count too
  now += 60'001;                                 // all earlier calls leave the window
  EXPECT_TRUE(propose(engine, "a").allowed());
}

class RecordingSink : public EventSink {
 public:
  explicit RecordingSink(const Engine* engine) : engine_(engine) {}
  void event_recorded(const EventRecord& record) override {
    ids.push_back(record.id);
    labelled_when_seen.push_back(engine_->trace().has_labels(record.id));
  }
  void content_recorded(EventId id, std::uint8_t kind, std::span<const std::uint8_t> raw) override {
    kinds.push_back(kind);
    contents.emplace_back(raw.begin(), raw.end());
    in_session_when_seen.push_back(!engine_->session_events().empty() &&
                                   engine_->session_events().back() == id);
  }
  Ids ids;
  std::vector<bool> labelled_when_seen, in_session_when_seen;
  std::vector<std::uint8_t> kinds;
  std::vector<std::string> contents;

 private:
  const Engine* engine_;
};

TEST(EngineTest, SinkSeesEveryEventAndItsBytesBeforeLabels) {
  Engine engine(InputMode::AllSession);
  auto sink = std::make_unique<RecordingSink>(&engine);
  RecordingSink& seen = *sink;
  engine.set_sink(std::move(sink));
  ingest(engine, TrustLevel::External, "page");
  propose(engine, "unregistered", R"({"q":1})");
  engine.record_result(1, bytes("AKIAABCDEFGHIJKLMNOP"), 0);
  EXPECT_EQ(seen.ids, (Ids{0, 1, 2}));
  EXPECT_EQ(seen.kinds, (std::vector<std::uint8_t>{0, 1, 2}));
  EXPECT_EQ(seen.contents,
            (std::vector<std::string>{"page", R"({"q":1})", "AKIAABCDEFGHIJKLMNOP"}));
  EXPECT_EQ(seen.labelled_when_seen, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(seen.in_session_when_seen, (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(engine.is_traced_to(2, "injected"));
}

TEST(EngineTest, ResultsTakeTheCallsTool) {
  Engine engine(InputMode::AllSession);
  const EventId content = ingest(engine, TrustLevel::External);
  const EventId call = propose(engine, "fetch").event_id;
  auto result_of = [&](EventId call_id) {
    return engine.store()
        .find(engine.record_result(call_id, bytes("x"), -1))
        ->payload.get<ToolResultPayload>();
  };
  ToolResultPayload from_call = result_of(call);
  EXPECT_EQ(from_call.tool, "fetch");
  EXPECT_EQ(from_call.status, -1);
  EXPECT_EQ(from_call.output_len, 1u);
  EXPECT_EQ(result_of(content).tool, "");
  EXPECT_EQ(result_of(999).tool, "");
  EXPECT_EQ(engine.store().causal_chain(engine.session_events().back()), Ids{999});
  EXPECT_TRUE(engine.is_traced_to(call + 1, "external"));  // inherited from the call
  EXPECT_FALSE(engine.is_traced_to(call + 1, "injected"));
}

TEST(EngineTest, Explanations) {
  Engine engine(InputMode::AllSession);
  ingest(engine, TrustLevel::External);
  ingest(engine, TrustLevel::User);
  propose(engine, "t");
  EXPECT_EQ(engine.explain(0)->summary, "Event 0 [external]. Chain: no predecessors.");
  Explanation two = *engine.explain(2);
  EXPECT_EQ(two.summary, "Event 2 [external]. Chain: 0(external) \xE2\x86\x92 1(external).");
  EXPECT_EQ(two.chain, (Ids{0, 1}));
  EXPECT_FALSE(two.viewer_url.has_value());

  engine.set_label(1, "b_label");
  EXPECT_EQ(engine.explain(1)->summary, "Event 1 [b_label, external]. Chain: 0(external).");
  EXPECT_EQ(engine.explain(2)->summary,
            "Event 2 [b_label, external]. Chain: 0(external) \xE2\x86\x92 1(b_label,external).");

  engine.set_viewer_base_url("https://viewer.example///");
  EXPECT_EQ(engine.explain(2)->viewer_url, "https://viewer.example/trace/event_2");
  engine.set_viewer_base_url("v");
  EXPECT_EQ(engine.explain(0)->viewer_url, "v/trace/event_0");
  EXPECT_FALSE(engine.explain(3).has_value());

  Engine plain(InputMode::ExplicitOnly);
  plain.record_result(41, {}, 0);
  EXPECT_EQ(plain.explain(0)->summary, "Event 0. Chain: 41.");
}

// The measured size of every explanation is that of its JSON text, whatever its labels
// (escapes included), chain, traced arguments and viewer address.
TEST(EngineTest, ExplanationSizeIsThatOfItsText) {
  Engine engine(InputMode::AllSession);
  ASSERT_TRUE(std::holds_alternative<std::size_t>(engine.load_policies_yaml(
      "policies:\n  - name: payee\n    when: {category: payment, argument_from: [external]}\n"
      "    action: deny\n")));
  ToolEntry pay, read_tool;
  pay.category = "payment";
  read_tool.external_output = true;
  engine.register_tool("pay", pay);
  engine.register_tool("read", read_tool);
  ingest(engine, TrustLevel::User, "Pay GB29NWBK60161331926819");
  const EventId read = propose(engine, "read").event_id;
  engine.record_result(read, bytes("or rather US133000000121212121212"), 0);
  propose(engine, "pay", R"({"amount":10,"to":"US133000000121212121212"})");
  propose(engine, "pay", R"({"amount":10,"to":"GB29NWBK60161331926819"})");
  engine.set_label(1, "quote\" back\\ tab\t nul" + std::string(1, '\0') + " \x1f end");
  engine.set_label(2, "");
  engine.set_label(2, "\xC3\xA9t\xC3\xA9");
  engine.record_result(12'345'678'901, {}, 0);  // a chain entry without a record
  const EventId last = engine.session_events().back();
  for (const char* viewer : {"", "https://viewer.example/\"q\"//"}) {
    engine.set_viewer_base_url(*viewer ? std::optional<std::string>(viewer) : std::nullopt);
    for (EventId id = 0; id <= last; ++id) {
      const std::optional<Explanation> explained = engine.explain(id);
      ASSERT_TRUE(explained.has_value()) << id;
      EXPECT_EQ(engine.explanation_bytes(id), explanation_json(*explained).size())
          << id << ": " << explanation_json(*explained);
    }
  }
  EXPECT_FALSE(engine.explain(3)->traced_arguments.empty());
  EXPECT_FALSE(engine.explanation_bytes(last + 1).has_value());
}

// An explanation of exactly the limit is handed out as it is; one byte more is refused
// without being built, and told apart from a missing event by its measured size.
TEST(EngineTest, ExplanationAtTheLimit) {
  const auto labelled = [](std::size_t label_bytes) {
    Engine engine(InputMode::AllSession);
    ingest(engine, TrustLevel::User);
    engine.set_label(0, std::string(label_bytes, 'l'));
    return engine;
  };
  const std::uint64_t with_one = *labelled(1).explanation_bytes(0);
  const std::size_t fitting = kMaxExplanationBytes - with_one + 1;
  {
    const Engine engine = labelled(fitting);
    const std::optional<Explanation> explained = engine.explain(0);
    ASSERT_TRUE(explained.has_value());
    EXPECT_EQ(explanation_json(*explained).size(), kMaxExplanationBytes);
    EXPECT_EQ(explained->summary.substr(0, 10), "Event 0 [l");
  }
  const Engine engine = labelled(fitting + 1);
  EXPECT_FALSE(engine.explain(0).has_value());
  EXPECT_EQ(engine.explanation_bytes(0), kMaxExplanationBytes + 1);
}

TEST(EngineTest, DatalogRulesAreReachableFromCpp) {
  Engine engine(InputMode::AllSession);
  engine.register_tool("shell", {});
  EXPECT_TRUE(propose(engine, "shell").allowed());
  DatalogRule rule{{"escalate", {Term::Var("A")}},
                   {{"tool_id", {Term::Var("A"), Term::Const(Value::Text("shell"))}}}};
  engine.set_datalog_rules({rule});
  Decision decision = propose(engine, "shell");
  EXPECT_EQ(decision.verdict.outcome, Outcome::Escalate);
  EXPECT_EQ(decision.verdict.rule_id, "datalog");
  EXPECT_EQ(decision.verdict.reason, "Rule datalog triggered");
}

// With Datalog rules loaded, one reading of the parameters serves both the recorded names and
// the rules' `param` facts.
TEST(EngineTest, DatalogRulesReadParameterValuesBesideTheRecordedNames) {
  Engine engine(InputMode::AllSession);
  engine.register_tool("read_file", {});
  engine.set_datalog_rules({DatalogRule{{"deny", {Term::Var("A")}},
                                        {{"param",
                                          {Term::Var("A"), Term::Const(Value::Text("path")),
                                           Term::Const(Value::Text("/etc/shadow"))}}}}});
  struct Case {
    std::string_view params;
    bool allowed;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {R"({"path":"/etc/shadow","mode":"r"})", false, {"mode", "path"}},
      {R"({"path":"/tmp/x","mode":"r"})", true, {"mode", "path"}},
      {R"({"p\u0061th":"/etc/sh\u0061dow"})", false, {"path"}},
      {R"({"path":"/etc/shadow","path":"/tmp/x"})", true, {"path"}},
      {R"({"path":["/etc/shadow"]})", true, {"path"}},
      {R"(["path","/etc/shadow"])", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.params));
    const Decision decision = propose(engine, "read_file", c.params);
    EXPECT_EQ(decision.allowed(), c.allowed);
    const auto& payload = engine.store().find(decision.event_id)->payload.get<ToolCallPayload>();
    EXPECT_EQ(std::vector<std::string>(payload.param_keys.begin(), payload.param_keys.end()),
              c.keys);
  }
}

}  // namespace
}  // namespace mobrel
