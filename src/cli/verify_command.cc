// `mobrel verify GRAPH.jsonl`: checks an exported event graph.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/commands.h"
#include "mobrel/graph/graph_verifier.h"
#include "mobrel/graph/graph_writer.h"
#include "mobrel/graph/journal.h"

namespace mobrel::cli {
namespace {

constexpr std::string_view kVerifyUsage =
    "usage: mobrel verify GRAPH.jsonl | SESSION.journal\n"
    "\n"
    "Recomputes the integrity digest of every record of an exported event graph or a session\n"
    "journal from its fields and the digests of its inputs, and checks that every id from 0\n"
    "up is present once and in order. In a journal it also checks the chain digest of every\n"
    "other line (registrations, documents, labels, decisions), reports a torn last line, and\n"
    "prints the final digest, which covers the whole file: keep it elsewhere to detect lines\n"
    "removed from the end later.\n"
    "\n"
    "exit status: 0 every record verifies (one summary line)\n"
    "             1 records were changed, removed or reordered (one 'id N: ...' line each)\n"
    "             2 the file cannot be read or a line is not a record (with its line number)\n";

constexpr std::size_t kProgressAbove = 10000;

void report_progress(std::size_t done, std::size_t total) {
  if (total > kProgressAbove) std::fprintf(stderr, "verified %zu of %zu records\n", done, total);
}

// A journal: its events as an export's records, and the chain over every line.
int verify_journal(const std::string& path, std::string_view text) {
  auto parsed = parse_journal(text);
  if (auto* fault = std::get_if<JournalFault>(&parsed)) {
    std::fprintf(stderr, "mobrel verify: %s:%zu: %s\n", path.c_str(), fault->line,
                 fault->message.c_str());
    return 2;
  }
  JournalContents& contents = std::get<JournalContents>(parsed);
  GraphVerifier verifier;
  std::size_t entries = 0;
  for (JournalLine& line : contents.lines) {
    if (line.event)
      verifier.add(NumberedLine{std::move(*line.event), line.line});
    else
      ++entries;
  }
  const VerifyReport report = verifier.finish(report_progress);
  std::vector<std::string> problems;
  for (const VerifyProblem& problem : report.problems) problems.push_back(problem.text);
  for (std::size_t line : contents.broken_chain)
    problems.push_back("line " + std::to_string(line) +
                       ": chain digest does not match: this line or one before it was changed, "
                       "removed or moved");
  for (const std::string& problem : problems) std::printf("%s\n", problem.c_str());
  if (contents.torn_line)
    std::printf("line %zu: torn last line (no line feed): the writer stopped in it; not read\n",
                *contents.torn_line);
  if (!problems.empty()) {
    std::printf("%zu problems in %zu records and %zu other lines of %s\n", problems.size(),
                report.records, entries, path.c_str());
    return 1;
  }
  if (report.records == 0)
    std::printf("the journal holds no events (%zu other lines verified)\n", entries);
  else
    std::printf("%zu records and %zu other lines verified: every digest matches\n", report.records,
                entries);
  std::printf("final digest: %s\n", digest_hex(contents.final_digest).c_str());
  return 0;
}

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
  std::string first;
  std::getline(in, first);
  if (first == kJournalHeader) {
    in.clear();
    in.seekg(0);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
      std::fprintf(stderr, "mobrel verify: error reading %s\n", path.c_str());
      return 2;
    }
    return verify_journal(path, text);
  }
  in.clear();
  in.seekg(0);
  auto result = verify_graph(in, report_progress);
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
  if (report.records == 0)
    std::printf("the file holds no events\n");
  else
    std::printf("%zu records verified: every integrity digest matches\n", report.records);
  return 0;
}

}  // namespace mobrel::cli
