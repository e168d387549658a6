// `mobrel verify`: its exit codes and what it prints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "cli/commands.h"
#include "graph/graph_session.h"

namespace mobrel::cli {
namespace {

using Lines = std::vector<std::string>;
using graph_testing::export_lines;
using graph_testing::join_lines;
using graph_testing::recorded_session;

class VerifyCommandTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& text) {
    path_ = std::filesystem::temp_directory_path() /
            ("mobrel_verify_" + std::to_string(::getpid()) + ".jsonl");
    std::ofstream(path_, std::ios::binary) << text;
    return path_;
  }
  void TearDown() override { std::filesystem::remove(path_); }

  int run(const std::vector<std::string_view>& args) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int code = run_verify(args);
    out_ = ::testing::internal::GetCapturedStdout();
    err_ = ::testing::internal::GetCapturedStderr();
    return code;
  }

  std::filesystem::path path_;
  std::string out_, err_;
};

TEST_F(VerifyCommandTest, ExitCodesAndOutput) {
  Lines lines = export_lines(recorded_session());
  std::string path = write(join_lines(lines)).string();
  EXPECT_EQ(run({path}), 0);
  EXPECT_EQ(out_, "5 records verified: every integrity digest matches\n");

  std::swap(lines[3], lines[4]);
  write(join_lines(lines));
  EXPECT_EQ(run({path}), 1);
  EXPECT_EQ(
      out_,
      "id 3: out of order (line 5)\nid 4: out of order (line 4)\n2 problems in 5 records of " +
          path + "\n");

  lines.insert(lines.begin() + 1, "garbage");
  write(join_lines(lines));
  EXPECT_EQ(run({path}), 2);
  EXPECT_EQ(err_.find("mobrel verify: " + path + ":2: not JSON"), 0u) << err_;
}

// A journal written by an engine driving the recorded session's calls.
std::string journal_text(const std::filesystem::path& path) {
  std::filesystem::remove(path);
  {
    EngineOptions options;
    options.journal = JournalOptions{path.string(), Durability::Flush};
    auto ticks = std::make_shared<std::uint64_t>(1000);
    auto made = Engine::open(InputMode::AllSession, options, [ticks] { return (*ticks)++; });
    EXPECT_TRUE(std::holds_alternative<Engine>(made));
    if (!std::holds_alternative<Engine>(made)) return {};
    Engine& engine = std::get<Engine>(made);
    engine.register_tool("fetch", ToolEntry{RiskLevel::Low, std::string("network_outbound")});
    const std::string_view page = "<html>page</html>";
    engine.ingest({reinterpret_cast<const std::uint8_t*>(page.data()), page.size()},
                  TrustLevel::External, nullptr);
    const std::string_view params = R"({"url":"x"})";
    Decision call = engine.propose(
        "fetch", {reinterpret_cast<const std::uint8_t*>(params.data()), params.size()},
        std::nullopt, std::nullopt);
    engine.record_result(call.event_id, {}, 0);
    engine.set_label(0, "reviewed");
  }
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(VerifyCommandTest, JournalsAtEveryCutAndWithEditedLines) {
  const std::string path = write("").string();
  const std::string whole = journal_text(path_);
  // header, tool, event 0, labels 0, event 1, decision 1, event 2, label 0
  const Lines lines = [&] {
    Lines out;
    std::istringstream in(whole);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }();
  ASSERT_EQ(lines.size(), 8u);

  // Cut at every line boundary: what remains verifies; each cut has its own final digest.
  std::set<std::string> finals;
  for (std::size_t kept = 1; kept <= lines.size(); ++kept) {
    SCOPED_TRACE(kept);
    Lines head(lines.begin(), lines.begin() + static_cast<long>(kept));
    write(join_lines(head));
    EXPECT_EQ(run({path}), 0);
    const std::size_t events = kept >= 7 ? 3 : kept >= 5 ? 2 : kept >= 3 ? 1 : 0;
    const std::string summary =
        events == 0 ? "the journal holds no events (" + std::to_string(kept - 1) +
                          " other lines verified)\n"
                    : std::to_string(events) + " records and " + std::to_string(kept - 1 - events) +
                          " other lines verified: every digest matches\n";
    ASSERT_EQ(out_.substr(0, summary.size()), summary) << out_;
    EXPECT_EQ(out_.substr(summary.size(), 14), "final digest: ");
    EXPECT_EQ(out_.size(), summary.size() + 14 + 64 + 1);
    finals.insert(out_.substr(summary.size()));
    // And in the middle of the next line: torn, reported, not read.
    if (kept < lines.size()) {
      write(join_lines(head) + lines[kept].substr(0, lines[kept].size() / 2));
      EXPECT_EQ(run({path}), 0);
      EXPECT_TRUE(
          out_.starts_with("line " + std::to_string(kept + 1) + ": torn last line (no line feed)"))
          << out_;
      EXPECT_NE(out_.find(summary), std::string::npos) << out_;
    }
  }
  EXPECT_EQ(finals.size(), lines.size());

  struct Case {
    std::string name;
    std::string from, to;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"external content rewritten as user", R"("trust":3)", R"("trust":2)",
       "id 0: integrity digest does not match its fields and inputs\n"},
      {"a decision's reason rewritten", R"("reason":")", R"("reason":"fine, )",
       "line 6: chain digest does not match: this line or one before it was changed, removed "
       "or moved\n"},
      {"a label rewritten", R"("label":"reviewed")", R"("label":"ok")",
       "line 8: chain digest does not match: this line or one before it was changed, removed "
       "or moved\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = whole;
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    write(text.replace(at, c.from.size(), c.to));
    EXPECT_EQ(run({path}), 1);
    EXPECT_EQ(out_.substr(0, c.out.size()), c.out) << out_;
  }
}

TEST_F(VerifyCommandTest, AnEmptyExportSaysItHoldsNoEvents) {
  const std::string path = write("").string();
  EXPECT_EQ(run({path}), 0);
  EXPECT_EQ(out_, "the file holds no events\n");
}

TEST_F(VerifyCommandTest, UsageErrors) {
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_NE(out_.find("usage: mobrel verify GRAPH.jsonl | SESSION.journal"), std::string::npos);
  EXPECT_EQ(run({}), 2);
  EXPECT_EQ(run({"a", "b"}), 2);
  EXPECT_EQ(run({"/nonexistent/graph.jsonl"}), 2);
  EXPECT_EQ(err_, "mobrel verify: cannot open /nonexistent/graph.jsonl\n");
}

}  // namespace
}  // namespace mobrel::cli
