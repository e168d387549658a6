// A short recorded session shared by the graph tests, with a clock that ticks once per read.
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "mobrel/engine.h"
#include "mobrel/graph/graph_writer.h"

namespace mobrel::graph_testing {

inline std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Records: 0 external content, 1 call of fetch, 2 its result (inputs: only 1), 3 user
// content, 4 a second call. Timestamps are 1000, 1001, ...
inline Engine recorded_session() {
  auto ticks = std::make_shared<std::uint64_t>(1000);
  Engine engine(InputMode::AllSession, [ticks] { return (*ticks)++; });
  engine.register_tool("fetch", ToolEntry{RiskLevel::Low, std::string("network_outbound")});
  Metadata metadata{{"channel", "web"}, {"sender", "example.org"}};
  engine.ingest(bytes("<html>page</html>"), TrustLevel::External, &metadata);
  Decision call = engine.propose("fetch", bytes(R"({"url":"x","b":[1]})"), "fetch x", std::nullopt);
  engine.record_result(call.event_id, bytes("AKIAIOSFODNN7EXAMPLE"), 1);
  engine.ingest(bytes("thanks"), TrustLevel::User, nullptr);
  engine.propose("fetch", bytes("not json"), std::nullopt, std::nullopt);
  return engine;
}

inline std::vector<std::string> export_lines(const Engine& engine) {
  std::ostringstream out;
  write_graph(engine.store(), out);
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

}  // namespace mobrel::graph_testing
