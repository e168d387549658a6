// `mobrel verify`: its exit codes and what it prints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

TEST_F(VerifyCommandTest, UsageErrors) {
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_NE(out_.find("usage: mobrel verify GRAPH.jsonl"), std::string::npos);
  EXPECT_EQ(run({}), 2);
  EXPECT_EQ(run({"a", "b"}), 2);
  EXPECT_EQ(run({"/nonexistent/graph.jsonl"}), 2);
  EXPECT_EQ(err_, "mobrel verify: cannot open /nonexistent/graph.jsonl\n");
}

}  // namespace
}  // namespace mobrel::cli
