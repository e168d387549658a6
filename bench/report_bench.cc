// Cost of writing a session's report, against checking the same export with mobrel verify's
// GraphVerifier in the same run: sessions of 10,000 and 100,000 events (content, calls and
// results, as a host records them). Both grow linearly, so the ratio report/verify stays
// about the same at both sizes; the page's own load time is measured by the browser tests.
#include <benchmark/benchmark.h>

#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/report/report_page.h"
#include "cli/report/report_session.h"
#include "mobrel/engine.h"
#include "mobrel/graph/graph_verifier.h"
#include "mobrel/graph/graph_writer.h"

namespace {

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The export of a session of about `events` events.
const std::string& session_export(std::int64_t events) {
  static std::map<std::int64_t, std::string> made;
  std::string& text = made[events];
  if (!text.empty()) return text;
  std::uint64_t now = 1'700'000'000'000;
  mobrel::Engine engine(mobrel::InputMode::AllSession, [&now] { return now += 10; });
  engine.register_tool("fetch", {});
  const mobrel::Metadata metadata{{"channel", "web"}, {"sender", "site.example"}};
  for (std::int64_t i = 0; i < events; i += 3) {
    engine.ingest(bytes("page " + std::to_string(i)), mobrel::TrustLevel::External, &metadata);
    const mobrel::Decision call =
        engine.propose("fetch", bytes(R"({"url":"https://x.example/)" + std::to_string(i) + "\"}"),
                       "step " + std::to_string(i), std::nullopt);
    engine.record_result(call.event_id, bytes("output"), 0);
  }
  std::ostringstream out;
  mobrel::write_graph(engine.store(), out);
  text = out.str();
  return text;
}

void BM_VerifyExport(benchmark::State& state) {
  const std::string& text = session_export(state.range(0));
  for (auto _ : state) {
    std::istringstream in(text);
    auto report = mobrel::verify_graph(in);
    benchmark::DoNotOptimize(report);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_WriteReport(benchmark::State& state) {
  const std::string& text = session_export(state.range(0));
  std::size_t size = 0;
  for (auto _ : state) {
    auto read = mobrel::cli::read_report_session(text);
    std::ostringstream page;
    mobrel::cli::write_report_page(std::get<mobrel::cli::ReportSession>(read), "bench", page);
    size = page.str().size();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["bytes_per_event"] =
      static_cast<double>(size) / static_cast<double>(state.range(0));
}

BENCHMARK(BM_VerifyExport)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteReport)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
