// Per-event cost of the integrity hash when every event derives from every earlier one: append
// one digest to the column, then hash a typical event prefix followed by the whole column.
// The reference is one plain BLAKE3 hasher over the same bytes, measured in the same run on
// the same column (interleaved with the measured events, on a sample of them once the plain
// hash gets long), and reported as the counter plain_per_column.
#include <benchmark/benchmark.h>
#include <blake3.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "graph/digest_column.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<mobrel::Digest> random_digests(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<mobrel::Digest> out(count);
  for (mobrel::Digest& d : out)
    for (std::uint8_t& b : d) b = static_cast<std::uint8_t>(random());
  return out;
}

mobrel::Digest plain_hash(std::span<const std::uint8_t> prefix,
                          std::span<const mobrel::Digest> digests) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, prefix.data(), prefix.size());
  blake3_hasher_update(&hasher, digests.data(), digests.size_bytes());
  mobrel::Digest out;
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

// Arguments: the column size, and how many prefix lengths the events alternate between (one:
// every event the same kind; three: e.g. content, tool call and tool result).
void BM_AppendAndHash(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto kinds = static_cast<std::size_t>(state.range(1));
  const std::vector<mobrel::Digest> pool = random_digests(4096, 1);
  std::vector<std::vector<std::uint8_t>> prefixes;
  for (std::size_t k = 0; k < kinds; ++k) prefixes.emplace_back(120 + 37 * k, std::uint8_t(k));

  // The column stays near its starting size: it starts again when it has grown by an eighth,
  // and its buffer holds that growth, so no measured append moves the whole column.
  const std::size_t limit = size + std::max<std::size_t>(64, size / 8);
  mobrel::DigestColumn start;
  for (std::size_t i = 0; i < size; ++i) start.append(pool[i % pool.size()]);
  for (const auto& prefix : prefixes) benchmark::DoNotOptimize(start.hash(prefix));
  mobrel::DigestColumn column = start;
  column.reserve(limit);

  // The plain hash is measured on every event while it is cheap, then on a sample of events.
  const std::size_t stride = std::max<std::size_t>(1, size / 1000);
  double column_seconds = 0;
  double plain_seconds = 0;
  std::size_t plain_events = 0;
  std::size_t event = 0;
  for (auto _ : state) {
    if (column.size() >= limit) {
      column = start;
      column.reserve(limit);
    }
    const auto& prefix = prefixes[event % kinds];
    const mobrel::Digest& next = pool[event % pool.size()];

    const auto t0 = Clock::now();
    column.append(next);
    const mobrel::Digest fast = column.hash(prefix);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(fast);
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(seconds);
    column_seconds += seconds;

    if (event % stride == 0) {
      const auto t2 = Clock::now();
      const mobrel::Digest plain = plain_hash(prefix, column.digests());
      const auto t3 = Clock::now();
      plain_seconds += std::chrono::duration<double>(t3 - t2).count();
      ++plain_events;
      if (plain != fast) {
        state.SkipWithError("column hash differs from the plain hash");
        break;
      }
    }
    ++event;
  }
  if (event == 0 || plain_events == 0) return;
  const double plain_per_event = plain_seconds / static_cast<double>(plain_events);
  const double column_per_event = column_seconds / static_cast<double>(event);
  state.counters["plain_us"] = plain_per_event * 1e6;
  state.counters["plain_per_column"] = plain_per_event / column_per_event;
}
BENCHMARK(BM_AppendAndHash)
    ->ArgsProduct({{100, 1000, 10000, 100000, 1000000}, {1, 3}})
    ->ArgNames({"size", "kinds"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
