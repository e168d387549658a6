// Per-event cost over a growing session under the input mode every host-created engine uses
// (each event derives from every earlier one). Every time is reported beside one plain
// BLAKE3 hash of the same integrity bytes (the event's fields followed by every earlier
// digest), measured in the same run, and memory as heap bytes in use per event.
#include <benchmark/benchmark.h>
#include <blake3.h>
#include <malloc.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "mobrel/engine.h"

namespace {

using Clock = std::chrono::steady_clock;

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // small blocks and mmapped ones
}

// The integrity bytes of an ingested event at session length n: about 100 bytes of fields
// followed by n digests.
double plain_blake3_seconds(std::size_t session_length, int repeats) {
  std::vector<std::uint8_t> input(100 + 32 * session_length, 0x5a);
  std::uint8_t out[32];
  const auto start = Clock::now();
  for (int i = 0; i < repeats; ++i) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, input.data(), input.size());
    blake3_hasher_finalize(&hasher, out, sizeof out);
    benchmark::DoNotOptimize(out);
  }
  return seconds(Clock::now() - start) / repeats;
}

struct Session {
  std::uint64_t now = 1'700'000'000'000;
  mobrel::Engine engine{mobrel::InputMode::AllSession, [this] { return now; }};
};

// A session of `length` events whose first is external content: user content with a
// proposed call after every fourth one. Optionally every event gets a label of its own.
void fill(Session& s, std::size_t length, bool own_labels) {
  s.engine.register_tool("read_file", {mobrel::RiskLevel::Low, "filesystem"});
  s.engine.ingest(bytes("a web page"), mobrel::TrustLevel::External, nullptr);
  std::string label;
  while (s.engine.store().size() < length) {
    s.now += 5'000;
    const mobrel::EventId id =
        s.engine.store().size() % 4 == 3
            ? s.engine.propose("read_file", bytes(R"({"path":"/tmp/x"})"), std::nullopt,
                               std::nullopt)
                  .event_id
            : s.engine.ingest(bytes("user message"), mobrel::TrustLevel::User, nullptr);
    if (own_labels) {
      label = "label-" + std::to_string(id);
      s.engine.set_label(id, label);
    }
  }
}

void report_memory(benchmark::State& state, std::size_t before, std::size_t length) {
  state.counters["bytes_per_event"] =
      static_cast<double>(heap_in_use() - before) / static_cast<double>(length);
}

// Ingest at session length n, and the plain hash it is measured against.
void BM_Ingest(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const std::size_t before = heap_in_use();
  Session s;
  fill(s, length, false);
  report_memory(state, before, length);
  double ingest = 0;
  std::int64_t events = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(s.engine.ingest(bytes("user message"), mobrel::TrustLevel::User, nullptr));
    ingest += seconds(Clock::now() - start);
    ++events;
  }
  const double plain = plain_blake3_seconds(length + static_cast<std::size_t>(events) / 2, 20);
  state.counters["ingest_ns"] = ingest / static_cast<double>(events) * 1e9;
  state.counters["blake3_ns"] = plain * 1e9;
  state.counters["ratio"] = ingest / static_cast<double>(events) / plain;
}
BENCHMARK(BM_Ingest)
    ->Arg(100)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ingest)->Arg(1'000'000)->Iterations(5)->Unit(benchmark::kMicrosecond);

// Propose on the allowed path at session lengths 70..94: 6 built-in and 20 loaded rules,
// 10 registered tools.
void BM_ProposeShortSession(benchmark::State& state) {
  std::string rules = "policies:\n";
  for (int i = 0; i < 20; ++i)
    rules += "  - {name: r" + std::to_string(i) + ", when: {tool: other" + std::to_string(i) +
             ", traced_to: secret}, action: deny}\n";
  auto fresh = [&] {
    auto s = std::make_unique<Session>();
    s->engine.load_policies_yaml(rules);
    for (int i = 0; i < 10; ++i)
      s->engine.register_tool("tool" + std::to_string(i),
                                  {mobrel::RiskLevel::Low, "filesystem"});
    while (s->engine.store().size() < 70) {
      s->now += 3'000;
      s->engine.ingest(bytes("user message"), mobrel::TrustLevel::User, nullptr);
    }
    return s;
  };
  auto s = fresh();
  double propose = 0;
  double plain = 0;
  std::int64_t calls = 0;
  const std::string params = R"({"path":"/tmp/x","mode":"r"})";
  for (auto _ : state) {
    if (s->engine.store().size() >= 94) {
      state.PauseTiming();
      s = fresh();
      state.ResumeTiming();
    }
    s->now += 3'000;
    const std::size_t length = s->engine.store().size();
    const auto start = Clock::now();
    const mobrel::Decision decision =
        s->engine.propose("tool3", bytes(params), std::nullopt, std::nullopt);
    propose += seconds(Clock::now() - start);
    if (!decision.allowed()) state.SkipWithError("the call was refused");
    state.PauseTiming();
    plain += plain_blake3_seconds(length, 1);
    state.ResumeTiming();
    ++calls;
  }
  state.counters["propose_ns"] = propose / static_cast<double>(calls) * 1e9;
  state.counters["blake3_ns"] = plain / static_cast<double>(calls) * 1e9;
  state.counters["ratio"] = propose / plain;
}
BENCHMARK(BM_ProposeShortSession)->Iterations(20'000)->Unit(benchmark::kMicrosecond);

// Building a session in which every event carries a label of its own: time and memory per
// event should not grow with the length.
void BM_OwnLabelEverywhere(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    const std::size_t before = heap_in_use();
    const auto start = Clock::now();
    Session s;
    fill(s, length, true);
    const double built = seconds(Clock::now() - start);
    state.counters["ns_per_event"] = built / static_cast<double>(length) * 1e9;
    report_memory(state, before, length);
  }
}
BENCHMARK(BM_OwnLabelEverywhere)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Explaining the last event of a session whose first event is external: the summary lists
// every earlier event with its labels, so the time should follow the output's length.
void BM_ExplainLast(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  Session s;
  fill(s, length, false);
  std::size_t output = 0;
  double spent = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto explained = s.engine.explain(length - 1);
    spent += seconds(Clock::now() - start);
    output = explained->summary.size();
    ++runs;
  }
  state.counters["output_bytes"] = static_cast<double>(output);
  state.counters["ns_per_output_byte"] =
      spent / static_cast<double>(runs) / static_cast<double>(output) * 1e9;
}
BENCHMARK(BM_ExplainLast)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
