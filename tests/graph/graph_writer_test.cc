#include "mobrel/graph/graph_writer.h"

#include <gtest/gtest.h>

#include "graph/graph_session.h"
#include "mobrel/graph/graph_reader.h"

namespace mobrel {
namespace {

using graph_testing::export_lines;
using graph_testing::recorded_session;

TEST(GraphExportTest, WritesOneLinePerRecordWithEveryField) {
  Engine engine = recorded_session();
  std::vector<std::string> lines = export_lines(engine);
  ASSERT_EQ(lines.size(), 5u);
  const std::string content_hash = digest_hex(blake3_digest(std::string_view("<html>page</html>")));
  EXPECT_EQ(lines[0], R"({"id":0,"kind":"content","timestamp_ms":1000,"version":1,"inputs_run":0,)"
                      R"("inputs":[],"channel":"web","sender":"example.org","trust":3,)"
                      R"("content_len":17,"content_hash":")" +
                          content_hash + R"(","integrity":")" +
                          digest_hex(*engine.store().integrity(0)) + R"("})");
  EXPECT_NE(lines[1].find(R"("kind":"tool_call","timestamp_ms":1001,"version":1,"inputs_run":1,)"
                          R"("inputs":[],"tool":"fetch","param_keys":["b","url"],)"
                          R"("call_text":"fetch x","params_len":19,"params_hash":")"),
            std::string::npos)
      << lines[1];
  // A result's only input is its call: not a run from 0, so it is listed.
  const std::string result_time = std::to_string(engine.store().find(2)->timestamp_ms);
  EXPECT_NE(
      lines[2].find(R"("kind":"tool_result","timestamp_ms":)" + result_time +
                    R"(,"version":1,"inputs_run":0,"inputs":[1],"tool":"fetch","output_len":20,)"
                    R"("reserved":0,"status":1,"output_hash":")"),
      std::string::npos)
      << lines[2];
  EXPECT_NE(lines[4].find(R"("inputs_run":4,"inputs":[])"), std::string::npos) << lines[4];
}

TEST(GraphExportTest, LinesReadBackIntoTheSameRecords) {
  Engine engine = recorded_session();
  std::vector<std::string> lines = export_lines(engine);
  TextPool texts;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    auto parsed = parse_graph_line(lines[i], texts);
    ASSERT_TRUE(std::holds_alternative<GraphLine>(parsed)) << std::get<std::string>(parsed);
    const GraphLine& line = std::get<GraphLine>(parsed);
    const EventRecord& record = *engine.store().find(i);
    EXPECT_EQ(line.id, record.id);
    EXPECT_EQ(line.timestamp_ms, record.timestamp_ms);
    EXPECT_EQ(line.version, record.version);
    EXPECT_EQ(line.inputs_run, record.inputs.leading_run());
    const std::span<const EventId> listed = record.inputs.after_run();
    EXPECT_EQ(line.inputs, std::vector<EventId>(listed.begin(), listed.end()));
    EXPECT_EQ(line.integrity, *engine.store().integrity(i));
    EXPECT_EQ(kind_of(line.payload), kind_of(record.payload));
    EXPECT_EQ(
        compute_integrity(line.id, line.version, line.timestamp_ms, line.payload, {}),
        compute_integrity(record.id, record.version, record.timestamp_ms, record.payload, {}));
  }
}

TEST(GraphExportTest, InputsAfterTheRunAreListedInOrder) {
  Engine engine(InputMode::ExplicitOnly);
  engine.ingest(graph_testing::bytes("a"), TrustLevel::User, nullptr);
  engine.ingest(graph_testing::bytes("b"), TrustLevel::User, nullptr);
  const std::vector<EventId> sources{0, 1, 7, 0};
  engine.propose("t", graph_testing::bytes("{}"), std::nullopt, sources);
  std::vector<std::string> lines = export_lines(engine);
  EXPECT_NE(lines[2].find(R"("inputs_run":2,"inputs":[7,0])"), std::string::npos) << lines[2];
}

}  // namespace
}  // namespace mobrel
