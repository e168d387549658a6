// `mobrel verify GRAPH.jsonl`: checks an exported event graph.
#include <cstdio>
#include <fstream>
#include <string>

#include "cli/commands.h"
#include "mobrel/graph/graph_verifier.h"

namespace mobrel::cli {
namespace {

constexpr std::string_view kVerifyUsage =
    "usage: mobrel verify GRAPH.jsonl\n"
    "\n"
    "Recomputes the integrity digest of every record of an exported event graph from its\n"
    "fields and the digests of its inputs, and checks that every id from 0 up is present\n"
    "once and in order.\n"
    "\n"
    "exit status: 0 every record verifies (one summary line)\n"
    "             1 records were changed, removed or reordered (one 'id N: ...' line each)\n"
    "             2 the file cannot be read or a line is not a record (with its line number)\n";

constexpr std::size_t kProgressAbove = 10000;

}  // namespace

int run_verify(std::span<const std::string_view> args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kVerifyUsage.data(), stdout);
    return 0;
  }
  if (args.size() != 1 || args[0].starts_with("-")) {
    std::fputs(kVerifyUsage.data(), stderr);
    return 2;
  }
  const std::string path(args[0]);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "mobrel verify: cannot open %s\n", path.c_str());
    return 2;
  }
  auto progress = [](std::size_t done, std::size_t total) {
    if (total > kProgressAbove) std::fprintf(stderr, "verified %zu of %zu records\n", done, total);
  };
  auto result = verify_graph(in, progress);
  if (auto* malformed = std::get_if<MalformedLine>(&result)) {
    std::fprintf(stderr, "mobrel verify: %s:%zu: %s\n", path.c_str(), malformed->line,
                 malformed->message.c_str());
    return 2;
  }
  if (in.bad()) {
    std::fprintf(stderr, "mobrel verify: error reading %s\n", path.c_str());
    return 2;
  }
  const VerifyReport& report = std::get<VerifyReport>(result);
  for (const VerifyProblem& problem : report.problems) std::printf("%s\n", problem.text.c_str());
  if (!report.problems.empty()) {
    std::printf("%zu problems in %zu records of %s\n", report.problems.size(), report.records,
                path.c_str());
    return 1;
  }
  std::printf("%zu records verified: every integrity digest matches\n", report.records);
  return 0;
}

}  // namespace mobrel::cli
