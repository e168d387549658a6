// Per-event cost over a growing session under the input mode every host-created engine uses
// (each event derives from every earlier one). Every time is reported beside one plain
// BLAKE3 hash of the same integrity bytes (the event's fields followed by every earlier
// digest), measured in the same run, and memory as heap bytes in use per event.
#include <benchmark/benchmark.h>
#include <blake3.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "graph/digest_column.h"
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

// The exact bytes an event's integrity digest covers: its own fields, then every earlier digest.
std::vector<std::uint8_t> integrity_bytes(const mobrel::Engine& engine, mobrel::EventId id) {
  const mobrel::EventRecord& record = *engine.store().find(id);
  std::vector<std::uint8_t> out;
  mobrel::append_integrity_prefix(out, record.id, record.version, record.timestamp_ms,
                                  record.payload);
  const auto digests = engine.store().digests().first(record.inputs.leading_run());
  const auto* column = reinterpret_cast<const std::uint8_t*>(digests.data());
  out.insert(out.end(), column, column + digests.size_bytes());
  return out;
}

// One plain BLAKE3 hasher over the given bytes, the mean of `repeats` runs.
double plain_blake3_seconds(const std::vector<std::uint8_t>& input, int repeats) {
  std::uint8_t out[32];
  auto start = Clock::now();
  for (int i = -1; i < repeats; ++i) {
    if (i == 0) start = Clock::now();  // the first run only warms caches and vector units
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, input.data(), input.size());
    blake3_hasher_finalize(&hasher, out, sizeof out);
    benchmark::DoNotOptimize(out);
  }
  return seconds(Clock::now() - start) / repeats;
}

// The mean plain hash time over up to 20 of the events, evenly spread.
double mean_plain_blake3_seconds(const mobrel::Engine& engine,
                                 const std::vector<mobrel::EventId>& events, int repeats) {
  const std::size_t stride = std::max<std::size_t>(1, events.size() / 20);
  double total = 0;
  std::size_t sampled = 0;
  for (std::size_t i = 0; i < events.size(); i += stride, ++sampled)
    total += plain_blake3_seconds(integrity_bytes(engine, events[i]), repeats);
  return total / static_cast<double>(sampled);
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
            ? s.engine
                  .propose("read_file", bytes(R"({"path":"/tmp/x"})"), std::nullopt, std::nullopt)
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

// Ingest and propose at session length n, each beside one plain hash of its own integrity
// bytes measured in the same run.
void BM_Session(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const std::size_t before = heap_in_use();
  Session s;
  fill(s, length, false);
  report_memory(state, before, length);
  const std::string_view params = R"({"path":"/tmp/x"})";
  double ingest = 0;
  double propose = 0;
  std::int64_t rounds = 0;
  std::vector<mobrel::EventId> ingested;
  std::vector<mobrel::EventId> proposed;
  for (auto _ : state) {
    s.now += 5'000;
    auto start = Clock::now();
    ingested.push_back(s.engine.ingest(bytes("user message"), mobrel::TrustLevel::User, nullptr));
    ingest += seconds(Clock::now() - start);
    start = Clock::now();
    const mobrel::Decision decision =
        s.engine.propose("read_file", bytes(params), std::nullopt, std::nullopt);
    propose += seconds(Clock::now() - start);
    if (!decision.allowed()) state.SkipWithError("the call was refused");
    proposed.push_back(decision.event_id);
    ++rounds;
  }
  // The session grows while it is measured: the plain hashes cover a sample of the measured
  // events, spread over the run. A million-event plain hash takes milliseconds: fewer repeats.
  const int repeats = length >= 1'000'000 ? 3 : 10;
  const double plain_ingest = mean_plain_blake3_seconds(s.engine, ingested, repeats);
  const double plain_propose = mean_plain_blake3_seconds(s.engine, proposed, repeats);
  const auto n = static_cast<double>(rounds);
  state.counters["ingest_ns"] = ingest / n * 1e9;
  state.counters["ingest_blake3_ns"] = plain_ingest * 1e9;
  state.counters["ingest_ratio"] = ingest / n / plain_ingest;
  state.counters["propose_ns"] = propose / n * 1e9;
  state.counters["propose_blake3_ns"] = plain_propose * 1e9;
  state.counters["propose_ratio"] = propose / n / plain_propose;
}
BENCHMARK(BM_Session)
    ->Arg(100)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Session)->Arg(1'000'000)->Iterations(5)->Unit(benchmark::kMicrosecond);

// Propose on the allowed path at session lengths 70..94: 6 built-in and 20 loaded rules,
// 10 registered tools. The calls of a session run back to back, as a host makes them; the
// plain hashes of their integrity bytes are measured once the session is full, warm like
// the calls. Reported as means and as medians (p50), which a noisy machine disturbs less.
void BM_ProposeShortSession(benchmark::State& state) {
  std::string rules = "policies:\n";
  for (int i = 0; i < 20; ++i)
    rules += "  - {name: r" + std::to_string(i) + ", when: {tool: other" + std::to_string(i) +
             ", traced_to: secret}, action: deny}\n";
  auto fresh = [&] {
    auto s = std::make_unique<Session>();
    s->engine.load_policies_yaml(rules);
    for (int i = 0; i < 10; ++i)
      s->engine.register_tool("tool" + std::to_string(i), {mobrel::RiskLevel::Low, "filesystem"});
    while (s->engine.store().size() < 70) {
      s->now += 3'000;
      s->engine.ingest(bytes("user message"), mobrel::TrustLevel::User, nullptr);
    }
    return s;
  };
  std::vector<double> propose;
  std::vector<double> plain;
  std::vector<double> hashing;
  std::vector<mobrel::EventId> proposed;
  const std::string params = R"({"path":"/tmp/x","mode":"r"})";
  auto measure_plain = [&](const mobrel::Engine& engine) {
    for (mobrel::EventId id : proposed)
      plain.push_back(plain_blake3_seconds(integrity_bytes(engine, id), 3));
    // The hashing a call cannot do without, alone: the parameters' digest, then the column
    // hash of the call's fields, replayed on a column in the same state as the engine's.
    const auto digests = engine.store().digests();
    mobrel::DigestColumn column;
    std::vector<std::uint8_t> prefix;
    for (mobrel::EventId id : proposed) {
      while (column.size() < id) column.append(digests[column.size()]);
      const mobrel::EventRecord& record = *engine.store().find(id);
      prefix.clear();
      mobrel::append_integrity_prefix(prefix, record.id, record.version, record.timestamp_ms,
                                      record.payload);
      const auto start = Clock::now();
      benchmark::DoNotOptimize(mobrel::blake3_digest(bytes(params)));
      benchmark::DoNotOptimize(column.hash(prefix, id));
      hashing.push_back(seconds(Clock::now() - start));
    }
    proposed.clear();
  };
  auto s = fresh();
  for (auto _ : state) {
    if (s->engine.store().size() >= 94) {
      state.PauseTiming();
      measure_plain(s->engine);
      s = fresh();
      state.ResumeTiming();
    }
    s->now += 3'000;
    const auto start = Clock::now();
    const mobrel::Decision decision =
        s->engine.propose("tool3", bytes(params), std::nullopt, std::nullopt);
    propose.push_back(seconds(Clock::now() - start));
    if (!decision.allowed()) state.SkipWithError("the call was refused");
    proposed.push_back(decision.event_id);
  }
  measure_plain(s->engine);
  auto mean = [](const std::vector<double>& v) {
    double total = 0;
    for (double x : v) total += x;
    return total / static_cast<double>(v.size());
  };
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  state.counters["propose_ns"] = mean(propose) * 1e9;
  state.counters["blake3_ns"] = mean(plain) * 1e9;
  state.counters["ratio"] = mean(propose) / mean(plain);
  state.counters["propose_p50_ns"] = median(propose) * 1e9;
  state.counters["blake3_p50_ns"] = median(plain) * 1e9;
  state.counters["ratio_p50"] = median(propose) / median(plain);
  state.counters["hashing_p50_ns"] = median(hashing) * 1e9;
  state.counters["hashing_ratio_p50"] = median(hashing) / median(plain);
}
// Five repetitions, each measuring the calls and the reference in the same run: their median
// (the `_median` row) is not moved by a burst of other load on the machine during one of them.
BENCHMARK(BM_ProposeShortSession)
    ->Iterations(20'000)
    ->Repetitions(5)
    ->Unit(benchmark::kMicrosecond);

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
BENCHMARK(BM_ExplainLast)->Arg(10'000)->Arg(100'000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
