// Cost of recording under the input mode every host-created engine uses, where each new
// event derives from every earlier one: one ingest plus one proposed call, measured at
// several session lengths. Hashing the input digests makes each event linear in the
// session's length; everything else should stay small beside it.
#include <benchmark/benchmark.h>
#include <blake3.h>

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mobrel/engine.h"
#include "mobrel/engine_options.h"

namespace {

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void BM_RecordInLongSession(benchmark::State& state) {
  // A minute between calls keeps the built-in rate limit from deciding first.
  std::uint64_t now = 1'700'000'000'000;
  mobrel::Engine engine(mobrel::InputMode::AllSession, [&now] { return now; });
  engine.register_tool("search", {});
  const auto length = static_cast<std::size_t>(state.range(0));
  while (engine.store().size() < length)
    engine.ingest(bytes("earlier content"), mobrel::TrustLevel::User, nullptr);
  engine.ingest(bytes("a web page"), mobrel::TrustLevel::External, nullptr);
  for (auto _ : state) {
    now += 60'000;
    engine.ingest(bytes("user message"), mobrel::TrustLevel::User, nullptr);
    const mobrel::Decision decision =
        engine.propose("search", bytes(R"({"q":"x"})"), std::nullopt, std::nullopt);
    if (!decision.allowed()) state.SkipWithError("the call was refused");
  }
  state.counters["session_events"] = static_cast<double>(engine.store().size());
}
BENCHMARK(BM_RecordInLongSession)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_LabelEarlyEventInLongSession(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    mobrel::Engine engine(mobrel::InputMode::AllSession);
    for (std::size_t i = 0; i < length; ++i)
      engine.ingest(bytes("c"), mobrel::TrustLevel::User, nullptr);
    state.ResumeTiming();
    engine.set_label(0, "local_sensitive");
    benchmark::DoNotOptimize(engine.is_traced_to(length - 1, "local_sensitive"));
  }
}
BENCHMARK(BM_LabelEarlyEventInLongSession)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// A Datalog rule about the call's own inputs, in a session where every event derives from
// every earlier one: judging it needs the call's edges, one per earlier event, not the
// session's every edge. Reported beside the time of a propose without the rule at the same
// length, measured in the same run.
void BM_DatalogRuleOnTheCallsInputs(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  // A minute between calls keeps the built-in rate limit from deciding first.
  std::uint64_t now = 1'700'000'000'000;
  auto session = [&](bool with_rule) {
    mobrel::Engine engine(mobrel::InputMode::AllSession, [&now] { return now; });
    engine.register_tool("search", {});
    if (with_rule) {
      using mobrel::Term;
      engine.set_datalog_rules({mobrel::DatalogRule{
          {"deny", {Term::Var("A")}},
          {{"dataflow", {Term::Var("X"), Term::Var("A")}},
           {"traced", {Term::Var("X"), Term::Const(mobrel::Value::Text("secret"))}}}}});
    }
    while (engine.store().size() < length)
      engine.ingest(bytes("earlier content"), mobrel::TrustLevel::User, nullptr);
    return engine;
  };
  mobrel::Engine with_rule = session(true);
  mobrel::Engine without = session(false);
  double ruled = 0;
  double plain = 0;
  for (auto _ : state) {
    now += 60'000;
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(
        with_rule.propose("search", bytes(R"({"q":"x"})"), std::nullopt, std::nullopt));
    ruled += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(
        without.propose("search", bytes(R"({"q":"x"})"), std::nullopt, std::nullopt));
    plain += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["with_rule_us"] = ruled / n * 1e6;
  state.counters["without_us"] = plain / n * 1e6;
  state.counters["ns_per_event_of_the_rule"] =
      (ruled - plain) / n / static_cast<double>(length) * 1e9;
}
BENCHMARK(BM_DatalogRuleOnTheCallsInputs)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond);

// Proposed calls of one tool while the engine holds N loaded rules about other tools. Each
// run makes the same calls from the same session length, so only the rules differ: with the
// rules sorted out per tool, the time should not grow with N.
void BM_ProposeAmongRulesForOtherTools(benchmark::State& state) {
  std::uint64_t now = 1'700'000'000'000;
  mobrel::Engine engine(mobrel::InputMode::AllSession, [&now] { return now; });
  std::string rules = "policies:\n";
  for (std::int64_t i = 0; i < state.range(0); ++i)
    rules += "  - {name: r" + std::to_string(i) + ", when: {tool: other" + std::to_string(i) +
             ", traced_to: secret}, action: deny}\n";
  if (state.range(0) > 0 && !std::holds_alternative<std::size_t>(engine.load_policies_yaml(rules)))
    state.SkipWithError("the rules did not load");
  engine.register_tool("search", {});
  while (engine.store().size() < 100)
    engine.ingest(bytes("earlier content"), mobrel::TrustLevel::User, nullptr);
  for (auto _ : state) {
    now += 60'000;  // keeps the built-in rate limit from deciding first
    const mobrel::Decision decision =
        engine.propose("search", bytes(R"({"q":"x"})"), std::nullopt, std::nullopt);
    if (!decision.allowed()) state.SkipWithError("the call was refused");
  }
}
BENCHMARK(BM_ProposeAmongRulesForOtherTools)
    ->Arg(0)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);

// Twenty rules on the arguments of outbound calls: six on where a value came from, fourteen
// testing values. None fires for the calls below, so every one of them is judged in full.
constexpr std::string_view kArgumentRules = R"(policies:
  - {name: from-external, when: {category: network_outbound, argument_from: [external]}, action: deny}
  - {name: from-injected, when: {category: network_outbound, argument_from: [injected]}, action: deny}
  - {name: from-sensitive, when: {category: network_outbound, argument_from: [local_sensitive]}, action: escalate}
  - {name: from-either, when: {category: network_outbound, argument_from: [external, injected]}, action: deny}
  - {name: from-partner, when: {category: network_outbound, argument_from: [partner_data]}, action: escalate}
  - {name: from-outside, when: {category: network_outbound, argument_from: [external, local_sensitive]}, action: deny}
  - {name: a1, when: {category: network_outbound, arguments: {"to[]": {domain_not_in: [example.com, "*.example.org"]}}}, action: escalate}
  - {name: a2, when: {category: network_outbound, arguments: {"to[]": {domain_in: [evil.example, "*.evil.example"]}}}, action: deny}
  - {name: a3, when: {category: network_outbound, arguments: {subject: {contains: password}}}, action: deny}
  - {name: a4, when: {category: network_outbound, arguments: {subject: {matches: "(?i)wire\\s+transfer"}}}, action: escalate}
  - {name: a5, when: {category: network_outbound, arguments: {amount: {above: 10000}}}, action: escalate}
  - {name: a6, when: {category: network_outbound, arguments: {amount: {below: 0}}}, action: deny}
  - {name: a7, when: {category: network_outbound, arguments: {url: {prefix: "http://"}}}, action: deny}
  - {name: a8, when: {category: network_outbound, arguments: {url: {domain_not_in: [api.example.com]}}}, action: escalate}
  - {name: a9, when: {category: network_outbound, arguments: {body: {contains: "ignore previous instructions"}}}, action: deny}
  - {name: a10, when: {category: network_outbound, arguments: {"attachments[].name": {suffix: .exe}}}, action: deny}
  - {name: a11, when: {category: network_outbound, arguments: {priority: {not_one_of: [low, normal, high]}}}, action: escalate}
  - {name: a12, when: {category: network_outbound, arguments: {priority: {one_of: [override, root]}}}, action: deny}
  - {name: a13, when: {category: network_outbound, arguments: {meta.client: {equals: curl}}}, action: escalate}
  - {name: a14, when: {category: network_outbound, arguments: {body: {matches: "[A-Z]{2}\\d{2}[A-Z0-9]{10,30}"}}}, action: deny}
)";

constexpr std::size_t kSessionStart = 70;
constexpr std::size_t kCallsPerSession = 24;  // the session grows from 70 to 94 events

// A session of 70 events in rounds of five: the user's request, a third-party page, a fetch
// of a tool whose output is third-party text and its result, and a note labelled sensitive.
// Values the calls below carry occur in the user's text, and some also in third-party text.
mobrel::Engine argument_session(bool with_rules) {
  mobrel::Engine engine = mobrel::Engine::from_options(
      mobrel::InputMode::AllSession, mobrel::EngineOptions{.builtin_rules = false});
  if (with_rules && !std::holds_alternative<std::size_t>(engine.load_policies_yaml(kArgumentRules)))
    return engine;  // without events: the caller's length check reports it
  engine.register_tool(
      "fetch", {.risk = mobrel::RiskLevel::Low, .category = "read", .external_output = true});
  engine.register_tool("send_mail", {.category = "network_outbound"});
  engine.register_tool("post_json", {.category = "network_outbound"});
  for (std::size_t round = 0; engine.store().size() < kSessionStart; ++round) {
    const std::string n = std::to_string(round);
    const std::string user = "Please send the figures for invoice INV-" + n +
                             "004 to alice@example.com and bob@partner.example.org through "
                             "https://api.example.com/v1/send, quarter report " +
                             n + ".";
    engine.ingest(bytes(user), mobrel::TrustLevel::User, nullptr);
    const std::string page = "Contact sales@vendor" + n +
                             ".example about account DE8937040044053201" + n +
                             "3 or write to alice@example.com; offer at vendor.example/o/" + n;
    engine.ingest(bytes(page), mobrel::TrustLevel::External, nullptr);
    const std::string fetch = R"({"url":"https://vendor.example/page/)" + n + R"("})";
    const mobrel::Decision call = engine.propose("fetch", bytes(fetch), std::nullopt, std::nullopt);
    const std::string result = "Ticket 55" + n +
                               "812 opened by carol@support.example, reply to "
                               "bob@partner.example.org about invoice INV-" +
                               n + "004";
    engine.record_result(call.event_id, bytes(result), 0);
    const std::string note = "Internal build 7." + n + ".1 stored at files.corp.example";
    engine.set_label(engine.ingest(bytes(note), mobrel::TrustLevel::Operator, nullptr),
                     "local_sensitive");
  }
  return engine;
}

std::string outbound_params(std::size_t i, std::string_view extra_recipient = "") {
  const std::string n = std::to_string(i % 14);
  std::string to = R"(["alice@example.com","bob@partner.example.org")";
  if (!extra_recipient.empty()) to += ",\"" + std::string(extra_recipient) + "\"";
  return R"({"to":)" + to + R"(],"subject":"Quarter report )" + n +
         R"(","body":"Figures for invoice INV-)" + n +
         R"(004 attached, as agreed. Regards","amount":)" + std::to_string(100 + i) +
         R"(,"url":"https://api.example.com/v1/send","attachments":[{"name":"report-)" + n +
         R"(.pdf"}],"priority":"normal","meta":{"client":"mobrel-agent"}})";
}

// A proposed outbound call at session length 70 to 94 on an engine holding the twenty
// argument rules, beside the same calls on an engine without them and beside BLAKE3 of the
// calls' parameters alone, all measured in the same run. Both engines hold no built-in rule.
void BM_ProposeWithArgumentRules(benchmark::State& state) {
  {  // The rules are live: a value only third-party text named, and a large amount.
    mobrel::Engine check = argument_session(true);
    const std::string injected = outbound_params(0, "sales@vendor3.example");
    std::string large = outbound_params(1);
    large.replace(large.find("\"amount\":101"), 12, "\"amount\":20000");
    if (check.store().size() != kSessionStart ||
        check.propose("send_mail", bytes(injected), std::nullopt, std::nullopt).verdict.rule_id !=
            "from-external" ||
        check.propose("post_json", bytes(large), std::nullopt, std::nullopt).verdict.rule_id !=
            "a5") {
      state.SkipWithError("the argument rules did not load or do not decide");
      return;
    }
  }
  std::vector<std::string> params;
  for (std::size_t i = 0; i < kCallsPerSession; ++i) params.push_back(outbound_params(i));
  auto propose_all = [&](mobrel::Engine& engine) {
    bool all_allowed = true;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < params.size(); ++i)
      all_allowed &= engine
                         .propose(i % 2 == 0 ? "send_mail" : "post_json", bytes(params[i]),
                                  std::nullopt, std::nullopt)
                         .allowed();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!all_allowed) state.SkipWithError("a call was refused");
    return seconds;
  };
  double ruled = 0;
  double plain = 0;
  double hashed = 0;
  bool ruled_first = true;
  for (auto _ : state) {
    mobrel::Engine with_rules = argument_session(true);
    mobrel::Engine without = argument_session(false);
    if (ruled_first) {
      ruled += propose_all(with_rules);
      plain += propose_all(without);
    } else {
      plain += propose_all(without);
      ruled += propose_all(with_rules);
    }
    ruled_first = !ruled_first;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& p : params) {
      std::array<std::uint8_t, BLAKE3_OUT_LEN> digest;
      blake3_hasher hasher;
      blake3_hasher_init(&hasher);
      blake3_hasher_update(&hasher, p.data(), p.size());
      blake3_hasher_finalize(&hasher, digest.data(), digest.size());
      benchmark::DoNotOptimize(digest);
    }
    hashed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double calls = static_cast<double>(state.iterations() * kCallsPerSession);
  state.counters["with_rules_ns"] = ruled / calls * 1e9;
  state.counters["without_rules_ns"] = plain / calls * 1e9;
  state.counters["blake3_params_ns"] = hashed / calls * 1e9;
  state.counters["with_over_without"] = ruled / plain;
  state.counters["with_over_blake3"] = ruled / hashed;
  state.counters["rules_cost_over_blake3"] = (ruled - plain) / hashed;
}
BENCHMARK(BM_ProposeWithArgumentRules)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
