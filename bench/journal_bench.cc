// Cost of a session journal per host call: one ingest and one proposed call, without a
// journal, with "flush" (each call's lines written to the OS before it returns) and with
// "sync" (on disk, fdatasync, before it returns), measured in the same run on a fresh session
// of the same length each. Compare the three: the ratios are the journal's cost.
//
// The second argument is the checkpoints: 0 only the closing one, 1 every 1000 events
// (the default), 2 every 1000 events signed with Ed25519, 3 every 2 events (one per ingest
// and call pair), signed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <variant>

#include "mobrel/engine.h"

namespace {

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Args: journal (0 none, 1 flush, 2 sync), checkpoints (see above).
void BM_CallWithJournal(benchmark::State& state) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("mobrel_journal_bench_" + std::to_string(::getpid())))
                               .string();
  const std::string key_path = path + ".key";
  std::filesystem::remove(path);
  mobrel::EngineOptions options;
  if (state.range(0) != 0) {
    options.journal = mobrel::JournalOptions{
        path, state.range(0) == 2 ? mobrel::Durability::Sync : mobrel::Durability::Flush};
    const std::int64_t checkpoints = state.range(1);
    options.journal->checkpoint_every = checkpoints == 0 ? 0 : checkpoints == 3 ? 2 : 1000;
    if (checkpoints >= 2) {
      std::ofstream(key_path) << mobrel::signing_key_text(mobrel::new_signing_key());
      options.journal->signing_key = key_path;
    }
  }
  // A minute between calls keeps the built-in rate limit from deciding first.
  std::uint64_t now = 1'700'000'000'000;
  {
    auto made =
        mobrel::Engine::open(mobrel::InputMode::AllSession, options, [&now] { return now; });
    if (auto* error = std::get_if<std::string>(&made)) {
      state.SkipWithError(error->c_str());
      return;
    }
    mobrel::Engine& engine = std::get<mobrel::Engine>(made);
    engine.register_tool("search", {});
    for (auto _ : state) {
      now += 60'000;
      engine.ingest(bytes("user message"), mobrel::TrustLevel::User, nullptr);
      const mobrel::Decision decision =
          engine.propose("search", bytes(R"({"q":"x"})"), std::nullopt, std::nullopt);
      if (!decision.allowed()) state.SkipWithError("the call was refused");
    }
  }
  std::filesystem::remove(path);
  std::filesystem::remove(key_path);
}
BENCHMARK(BM_CallWithJournal)
    ->ArgNames({"journal", "checkpoints"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({1, 3})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({2, 2})
    ->Args({2, 3})
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
