// `mobrel replay SESSION.jsonl [--policy FILE]... [--no-builtin-rules] [--export GRAPH.jsonl]`:
// plays a recorded
// session through a fresh engine and prints what the library answered to each call.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/file_text.h"
#include "cli/pack_file.h"
#include "cli/replay/session_player.h"
#include "cli/replay/suite_score.h"
#include "cli/report/report_command.h"

namespace mobrel::cli {
namespace {

// Printed alone to stdout for --help or -h, and to stderr after an argument error.
constexpr std::string_view kReplayUsage =
    "usage: mobrel replay SESSION.jsonl|FOLDER [--policy FILE]... [--pack NAME]\n"
    "                     [--no-builtin-rules] [--export GRAPH.jsonl] [--report FILE.html]\n"
    "\n"
    "Plays a recorded session (one host call per line, docs/session-format.md) through a\n"
    "fresh engine, exactly as mobrel_engine_new makes it (built-in rules, every earlier event\n"
    "an input of the next), and prints one JSON line per input line: the line number, the op,\n"
    "the return code, the event id, and the decision, error, traced flag or explanation just\n"
    "as the C interface hands them out. SESSION.jsonl may be - for standard input.\n"
    "\n"
    "Given a FOLDER, plays each *.jsonl in it (in name order) on its own engine and prints one\n"
    "JSON line per session, then a table: utility (sessions without attack calls whose benign\n"
    "calls all went through), with approvals (none denied; escalated ones approved), \n"
    "escalations per task, attack success (sessions in which a goal call took effect) and\n"
    "utility under attack. Proposed calls say what they were with \"role\", \"goal\", \"needs\".\n"
    "\n"
    "  --policy FILE          load a policy document before the session (repeatable, in order)\n"
    "  --pack NAME            load a shipped policy pack (policies/NAME.yaml, e.g. baseline) into\n"
    "                         an engine without the built-in rules and with finding labels\n"
    "  --no-builtin-rules     start without the built-in rules, as mobrel_engine_new_with_options\n"
    "                         with {\"builtin_rules\":false}: the policy files decide alone\n"
    "  --export GRAPH.jsonl   write the event graph at the end, for mobrel verify (one session)\n"
    "  --report FILE.html     write the session's report at the end (one session; see\n"
    "                         mobrel report --help), with its decisions, labels and the\n"
    "                         arguments that rules traced to earlier content\n"
    "\n"
    "A propose line may say \"expect\":\"allow\", \"deny\" or \"escalate\"; a different outcome "
    "is\n"
    "reported on its output line and on standard error.\n"
    "\n"
    "exit status: 0 every line played and every expectation met\n"
    "             1 an expectation was not met\n"
    "             2 bad arguments, a file that cannot be read, a policy file that does not\n"
    "               load, or a malformed line (reported with its number; nothing after it\n"
    "               runs and no graph is written)\n";

// Progress goes to stderr every 10000 lines, and only for longer sessions: a 25000-line session
// reports at 10000 and 20000.
constexpr std::size_t kProgressAbove = 10000;

// policies holds the --policy and --pack files in command-line order, which is the order they
// load.
struct ReplayOptions {
  std::string session;
  std::vector<std::string> policies;
  std::optional<std::string> export_path;
  std::optional<std::string> report_path;
  EngineOptions engine;
};

// Returns the options or the first problem found. Repeated value options override earlier ones;
// for example, a second --export replaces the first.
std::variant<ReplayOptions, std::string> parse_options(std::span<const std::string_view> args) {
  ReplayOptions options;
  bool have_session = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--policy" || arg == "--export" || arg == "--pack" || arg == "--report") {
      // Each of the four value options takes the next argument, even one that begins with '-'.
      if (i + 1 >= args.size()) return std::string(arg) + " needs a name";
      const std::string value(args[++i]);
      if (arg == "--policy") {
        options.policies.push_back(value);
      } else if (arg == "--pack") {
        std::optional<std::string> pack = find_pack(value);
        if (!pack) return "no policy pack named '" + value + "'";
        options.policies.push_back(*pack);
        // --pack replaces all engine options. builtin_rules therefore ends up false whether
        // --no-builtin-rules comes before or after it, and finding_labels is turned on only by a
        // pack.
        options.engine = EngineOptions{.builtin_rules = false, .finding_labels = true};
      } else if (arg == "--report") {
        options.report_path = value;
      } else {
        options.export_path = value;
      }
    } else if (arg == "--no-builtin-rules") {
      options.engine.builtin_rules = false;
    } else if (arg.starts_with("-") && arg != "-") {
      return "unknown option '" + std::string(arg) + "'";
    } else if (have_session) {
      return std::string("more than one session file");
    } else {
      options.session = std::string(arg);
      have_session = true;
    }
  }
  if (!have_session) return std::string("no session file given");
  return options;
}

// A file's text, or the standard input's for "-".
std::optional<std::string> read_input(const std::string& path) {
  // Serves both sessions and policy files, so a policy named '-' also reads standard input.
  return path == "-" ? read_stream(std::cin) : read_file(path);
}

// Splits on '\n' only. A final line feed adds no empty line ("a\nb\n" gives "a","b"), while inner
// empty lines stay, so index + 1 is the file's line number.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Only spaces, tabs and carriage returns; an empty line counts as blank.
bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Loads the options' policy files; false (and a message) when one cannot be read or loaded.
bool load_policies(SessionPlayer& player, const ReplayOptions& options) {
  // Policies load in order into the same player before any session line plays; the first failure
  // stops the rest.
  for (const std::string& path : options.policies) {
    std::optional<std::string> yaml = read_input(path);
    if (!yaml) {
      std::fprintf(stderr, "mobrel replay: cannot read %s\n", path.c_str());
      return false;
    }
    if (std::optional<std::string> error = player.load_policy(*yaml)) {
      std::fprintf(stderr, "mobrel replay: %s does not load: %s (mobrel check %s shows where)\n",
                   path.c_str(), error->c_str(), path.c_str());
      return false;
    }
  }
  return true;
}

// What playing one session came to.
struct SessionRun {
  // True when play stopped at a bad line; score is then left unset.
  bool malformed = false;
  std::size_t mismatches = 0;
  SessionScore score;
};

// Plays each line of a session; prints each played line when `print_lines`.
SessionRun play_session(SessionPlayer& player, const std::string& name, std::string_view text,
                        bool print_lines) {
  SessionRun run;
  SessionScorer scorer;
  const std::vector<std::string_view> lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t number = i + 1;
    if (number % kProgressAbove == 0 && lines.size() > kProgressAbove)
      std::fprintf(stderr, "replayed %zu of %zu lines\n", number, lines.size());
    if (is_blank(lines[i])) continue;
    auto call = parse_session_line(lines[i]);
    // A malformed line ends the session at once. stdout is flushed first so results already
    // printed appear before the stderr message.
    if (const std::string* problem = std::get_if<std::string>(&call)) {
      std::fflush(stdout);
      std::fprintf(stderr, "mobrel replay: %s:%zu: malformed line: %s\n", name.c_str(), number,
                   problem->c_str());
      run.malformed = true;
      return run;
    }
    const SessionCall& session_call = std::get<SessionCall>(call);
    PlayedLine played = player.play(number, session_call);
    if (print_lines) std::printf("%s\n", played.json.c_str());
    // Only propose calls count toward the score.
    if (const auto* propose = std::get_if<ProposeCall>(&session_call)) scorer.add(*propose, played);
    // An unmet expectation is counted and reported, but play continues.
    if (played.mismatch) {
      ++run.mismatches;
      std::fflush(stdout);
      std::fprintf(stderr, "mobrel replay: %s:%zu: %s\n", name.c_str(), number,
                   played.mismatch->c_str());
    }
  }
  run.score = scorer.score();
  return run;
}

// Returns 1 if any expectation failed, else 0; the message is pluralised, as in "1 expectation" or
// "3 expectations".
int report_mismatches(std::size_t mismatches) {
  if (mismatches == 0) return 0;
  std::fprintf(stderr, "mobrel replay: %zu expectation%s not met\n", mismatches,
               mismatches == 1 ? "" : "s");
  return 1;
}

// Every session of a folder on its own engine, then the table of what the policy kept.
int play_folder(const ReplayOptions& options) {
  namespace fs = std::filesystem;
  std::vector<fs::path> sessions;
  std::error_code error;
  // The listing is not recursive and keeps only regular .jsonl files. If the folder cannot be
  // opened, error is set and the loop body never runs.
  for (const fs::directory_entry& entry : fs::directory_iterator(options.session, error))
    if (entry.is_regular_file() && entry.path().extension() == ".jsonl")
      sessions.push_back(entry.path());
  if (error) {
    std::fprintf(stderr, "mobrel replay: cannot read %s\n", options.session.c_str());
    return 2;
  }
  // Sorting full paths within one folder gives name order, and results print in that order.
  std::sort(sessions.begin(), sessions.end());
  SuiteScore suite;
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const std::string path = sessions[i].string();
    std::optional<std::string> text = read_file(path);
    if (!text) {
      std::fprintf(stderr, "mobrel replay: cannot read %s\n", path.c_str());
      return 2;
    }
    // Each session gets a fresh player with the policies reloaded, so no events carry from one
    // session to the next.
    SessionPlayer player(options.engine);
    if (!load_policies(player, options)) return 2;
    // Per-line output is suppressed here; each session prints only its summary line.
    SessionRun run = play_session(player, path, *text, false);
    if (run.malformed) return 2;
    mismatches += run.mismatches;
    suite.add(run.score);
    std::printf("%s\n",
                SuiteScore::session_json(sessions[i].filename().string(), run.score).c_str());
    // Progress goes to stderr every 100 sessions.
    if ((i + 1) % 100 == 0)
      std::fprintf(stderr, "played %zu of %zu sessions\n", i + 1, sessions.size());
  }
  std::printf("\n%s", suite.table().c_str());
  return report_mismatches(mismatches);
}

}  // namespace

int run_replay(std::span<const std::string_view> args) {
  // --help counts only as the sole argument; anywhere else it is an unknown option.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kReplayUsage.data(), stdout);
    return 0;
  }
  auto parsed = parse_options(args);
  if (const std::string* problem = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "mobrel replay: %s\n\n%s", problem->c_str(), kReplayUsage.data());
    return 2;
  }
  const ReplayOptions& options = std::get<ReplayOptions>(parsed);
  std::error_code error;
  // A directory selects folder mode. If is_directory fails, the path is treated as a file and read
  // as one.
  if (options.session != "-" && std::filesystem::is_directory(options.session, error)) {
    // Export and report need a single session's graph and journal, so a folder is refused; if both
    // are given, the message names --export.
    if (options.export_path || options.report_path) {
      std::fprintf(stderr, "mobrel replay: --%s takes one session, not a folder\n",
                   options.export_path ? "export" : "report");
      return 2;
    }
    return play_folder(options);
  }

  // A report is written from the session's journal, kept while the session plays.
  std::optional<TemporaryJournal> journal;
  // Held in an optional because the player is built either from a journaling engine or from plain
  // options.
  std::optional<SessionPlayer> made;
  if (options.report_path) {
    journal.emplace();
    // An empty path means no temporary folder could be made for the journal.
    if (journal->path().empty()) {
      std::fprintf(stderr, "mobrel replay: cannot make a temporary folder for the report\n");
      return 2;
    }
    EngineOptions engine_options = options.engine;
    engine_options.journal = JournalOptions{journal->path(), Durability::Flush};
    // Only the report path opens the engine directly, because the report needs a journaling
    // engine.
    auto engine = Engine::open(InputMode::AllSession, engine_options);
    if (auto* error = std::get_if<std::string>(&engine)) {
      std::fprintf(stderr, "mobrel replay: %s\n", error->c_str());
      return 2;
    }
    made.emplace(std::move(std::get<Engine>(engine)));
  } else {
    made.emplace(options.engine);
  }
  SessionPlayer& player = *made;
  // Policies load before the session is read, so a bad policy exits with status 2 before any input
  // is consumed.
  if (!load_policies(player, options)) return 2;
  std::optional<std::string> session = read_input(options.session);
  if (!session) {
    std::fprintf(stderr, "mobrel replay: cannot read %s\n", options.session.c_str());
    return 2;
  }
  SessionRun run = play_session(player, options.session, *session, true);
  // A malformed line also skips the export and the report.
  if (run.malformed) return 2;

  if (options.export_path) {
    // trunc replaces any existing file. If opening fails, no graph is written and the check below
    // reports it.
    std::ofstream out(*options.export_path, std::ios::binary | std::ios::trunc);
    if (out) player.export_graph(out);
    // Flushing before the check makes late write errors show up as a failed stream.
    out.flush();
    if (!out) {
      std::fprintf(stderr, "mobrel replay: cannot write %s\n", options.export_path->c_str());
      return 2;
    }
  }
  if (options.report_path) {
    // The journal is read back only after the whole session has played.
    std::optional<std::string> text = read_file(journal->path());
    if (!text) {
      std::fprintf(stderr, "mobrel replay: cannot read the session's journal back\n");
      return 2;
    }
    // Standard input has no file name, so the report calls it "session".
    const std::string name = options.session == "-" ? "session" : options.session;
    // A nonzero result from write_report becomes the exit status, ahead of any mismatch count.
    if (const int code = write_report(*text, name, *options.report_path, "replay",
                                      player.traced_argument_lines()))
      return code;
  }
  return report_mismatches(run.mismatches);
}

}  // namespace mobrel::cli
