// Cost of recording under the input mode every host-created engine uses, where each new
// event derives from every earlier one: one ingest plus one proposed call, measured at
// several session lengths. Hashing the input digests makes each event linear in the
// session's length; everything else should stay small beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

#include "mobrel/engine.h"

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

}  // namespace

BENCHMARK_MAIN();
