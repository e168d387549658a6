// `mobrel report INPUT -o REPORT.html`: a session's report as one self-contained page.
#include "cli/report/report_command.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/file_text.h"
#include "cli/report/report_page.h"
#include "cli/report/report_session.h"

namespace mobrel::cli {
namespace {

// Usage text, printed to stdout for --help and to stderr after every argument error. The exit
// statuses it lists are the ones run_report and write_report return.
constexpr std::string_view kReportUsage =
    "usage: mobrel report GRAPH.jsonl|SESSION.journal -o REPORT.html\n"
    "\n"
    "Writes one HTML file that shows a recorded session: a summary (calls allowed, denied and\n"
    "escalated, by rule; approvals; labels; whether every integrity digest verifies, and where\n"
    "not), a timeline of every event with filters and a search, and for each judged call its\n"
    "rule, reason, the approval that allowed it if one did, and the events that led to it.\n"
    "The file needs no network and no other file: open it in a browser or attach it to a\n"
    "ticket.\n"
    "\n"
    "INPUT is an exported event graph (mobrel replay --export, mobrel mcp --export) or a\n"
    "session journal. Outcomes, rules and reasons come from its decision lines; an export\n"
    "without them shows its calls without outcomes. mobrel replay --report writes a report\n"
    "directly.\n"
    "\n"
    "  -o, --output FILE   where to write the page\n"
    "\n"
    "exit status: 0 the report was written (also when digests do not verify: it says where)\n"
    "             2 bad arguments, an input that cannot be read, or a line that is not an\n"
    "               event or entry (named by its number)\n";

// Progress lines go to stderr only when the total count is above this. A file of 10,000 lines or
// fewer is read without any progress output.
constexpr std::size_t kProgressAbove = 10000;

}  // namespace

// mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer that
// ends in those six characters.
TemporaryJournal::TemporaryJournal() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mobrel-session-XXXXXX").string();
  // On failure folder_ and path_ both stay empty. path() hands that emptiness to the caller, and
  // the destructor then has nothing to remove.
  if (mkdtemp(pattern.data()) == nullptr) return;
  folder_ = pattern;
  path_ = folder_ + "/session.journal";
}

// Removes the folder together with the journal and anything else written into it.
TemporaryJournal::~TemporaryJournal() {
  if (folder_.empty()) return;
  std::error_code ignored;
  // The error_code overload reports a failure in `ignored` instead of throwing, which matters
  // inside a destructor.
  std::filesystem::remove_all(folder_, ignored);
}

int write_report(std::string_view text, const std::string& input_name,
                 const std::string& output_path, std::string_view command,
                 std::string_view annotations) {
  // Wraps the progress output so that only large inputs print it, for example "read 20000 of
  // 35000".
  const auto progress = [&](std::string_view stage, std::size_t done, std::size_t total) {
    if (total > kProgressAbove)
      std::fprintf(stderr, "%.*s %zu of %zu\n", static_cast<int>(stage.size()), stage.data(), done,
                   total);
  };
  // A fault carries the 1-based line number, and that number is printed after the input name as
  // input:line.
  auto read = read_report_session(text, progress, annotations);
  if (const auto* fault = std::get_if<ReportFault>(&read)) {
    std::fprintf(stderr, "mobrel %.*s: %s:%zu: %s\n", static_cast<int>(command.size()),
                 command.data(), input_name.c_str(), fault->line, fault->message.c_str());
    return 2;
  }
  const ReportSession& session = std::get<ReportSession>(read);
  // Binary mode avoids any newline translation, and trunc replaces whatever file was already at
  // the path.
  std::ofstream out(output_path, std::ios::binary | std::ios::trunc);
  if (out) {
    // Only the last path component becomes the page title. For example, "/tmp/a/s.journal" gives
    // "s.journal".
    write_report_page(session, std::filesystem::path(input_name).filename().string(), out);
    out.flush();
  }
  // The stream is tested after the page is written and flushed, so a failure to open, a failure
  // while writing and a failure while flushing all give exit 2. After a failed write the file may
  // be left truncated or partly written.
  if (!out) {
    std::fprintf(stderr, "mobrel %.*s: cannot write %s\n", static_cast<int>(command.size()),
                 command.data(), output_path.c_str());
    return 2;
  }
  return 0;
}

// The arguments may come in any order. At most one input and one -o are accepted, and both are
// required.
int run_report(std::span<const std::string_view> args) {
  std::optional<std::string> input;
  std::optional<std::string> output;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kReportUsage.data(), stdout);
      return 0;
    }
    // The word after -o is taken as the file name even when it starts with "-".
    if (arg == "-o" || arg == "--output") {
      if (i + 1 == args.size() || output) {
        std::fprintf(stderr, "mobrel report: %s\n\n%s",
                     output ? "-o given twice" : "-o needs a file name", kReportUsage.data());
        return 2;
      }
      output = std::string(args[++i]);
    } else if (arg.starts_with("-") && arg != "-") {
      std::fprintf(stderr, "mobrel report: unknown option %.*s\n\n%s", static_cast<int>(arg.size()),
                   arg.data(), kReportUsage.data());
      return 2;
    } else if (input) {
      std::fprintf(stderr, "mobrel report: one input file, not more\n\n%s", kReportUsage.data());
      return 2;
    } else {
      input = std::string(arg);
    }
  }
  if (!input || !output) {
    std::fprintf(stderr, "mobrel report: %s\n\n%s",
                 input ? "-o REPORT.html is missing" : "the input file is missing",
                 kReportUsage.data());
    return 2;
  }
  std::optional<std::string> text = read_file(*input);
  if (!text) {
    std::fprintf(stderr, "mobrel report: cannot read %s\n", input->c_str());
    return 2;
  }
  // "report" supplies the message prefix. No annotations are passed, so only the file's own lines
  // are read.
  return write_report(*text, *input, *output, "report");
}

}  // namespace mobrel::cli
