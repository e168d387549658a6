// `mobrel replay SESSION.jsonl [--policy FILE]... [--no-builtin-rules] [--export GRAPH.jsonl]`:
// plays a recorded
// session through a fresh engine and prints what the library answered to each call.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/file_text.h"
#include "cli/replay/session_player.h"

namespace mobrel::cli {
namespace {

constexpr std::string_view kReplayUsage =
    "usage: mobrel replay SESSION.jsonl [--policy FILE]... [--no-builtin-rules]\n"
    "                     [--export GRAPH.jsonl]\n"
    "\n"
    "Plays a recorded session (one host call per line, docs/session-format.md) through a\n"
    "fresh engine, exactly as mobrel_engine_new makes it (built-in rules, every earlier event\n"
    "an input of the next), and prints one JSON line per input line: the line number, the op,\n"
    "the return code, the event id, and the decision, error, traced flag or explanation just\n"
    "as the C interface hands them out. SESSION.jsonl may be - for standard input.\n"
    "\n"
    "  --policy FILE          load a policy document before the session (repeatable, in order)\n"
    "  --no-builtin-rules     start without the built-in rules, as mobrel_engine_new_with_options\n"
    "                         with {\"builtin_rules\":false}: the policy files decide alone\n"
    "  --export GRAPH.jsonl   write the event graph at the end, for mobrel verify\n"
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

constexpr std::size_t kProgressAbove = 10000;

struct ReplayOptions {
  std::string session;
  std::vector<std::string> policies;
  std::optional<std::string> export_path;
  bool builtin_rules = true;
};

std::variant<ReplayOptions, std::string> parse_options(std::span<const std::string_view> args) {
  ReplayOptions options;
  bool have_session = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--policy" || arg == "--export") {
      if (i + 1 >= args.size()) return std::string(arg) + " needs a file name";
      const std::string value(args[++i]);
      if (arg == "--policy")
        options.policies.push_back(value);
      else
        options.export_path = value;
    } else if (arg == "--no-builtin-rules") {
      options.builtin_rules = false;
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
  return path == "-" ? read_stream(std::cin) : read_file(path);
}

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

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

int run_replay(std::span<const std::string_view> args) {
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

  SessionPlayer player(EngineOptions{.builtin_rules = options.builtin_rules});
  for (const std::string& path : options.policies) {
    std::optional<std::string> yaml = read_input(path);
    if (!yaml) {
      std::fprintf(stderr, "mobrel replay: cannot read %s\n", path.c_str());
      return 2;
    }
    if (std::optional<std::string> error = player.load_policy(*yaml)) {
      std::fprintf(stderr, "mobrel replay: %s does not load: %s (mobrel check %s shows where)\n",
                   path.c_str(), error->c_str(), path.c_str());
      return 2;
    }
  }
  std::optional<std::string> session = read_input(options.session);
  if (!session) {
    std::fprintf(stderr, "mobrel replay: cannot read %s\n", options.session.c_str());
    return 2;
  }

  const std::vector<std::string_view> lines = split_lines(*session);
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t number = i + 1;
    if (number % kProgressAbove == 0 && lines.size() > kProgressAbove)
      std::fprintf(stderr, "replayed %zu of %zu lines\n", number, lines.size());
    if (is_blank(lines[i])) continue;
    auto call = parse_session_line(lines[i]);
    if (const std::string* problem = std::get_if<std::string>(&call)) {
      std::fflush(stdout);
      std::fprintf(stderr, "mobrel replay: %s:%zu: malformed line: %s\n", options.session.c_str(),
                   number, problem->c_str());
      return 2;
    }
    PlayedLine played = player.play(number, std::get<SessionCall>(call));
    std::printf("%s\n", played.json.c_str());
    if (played.mismatch) {
      ++mismatches;
      std::fflush(stdout);
      std::fprintf(stderr, "mobrel replay: %s:%zu: %s\n", options.session.c_str(), number,
                   played.mismatch->c_str());
    }
  }

  if (options.export_path) {
    std::ofstream out(*options.export_path, std::ios::binary | std::ios::trunc);
    if (out) player.export_graph(out);
    out.flush();
    if (!out) {
      std::fprintf(stderr, "mobrel replay: cannot write %s\n", options.export_path->c_str());
      return 2;
    }
  }
  if (mismatches > 0) {
    std::fprintf(stderr, "mobrel replay: %zu expectation%s not met\n", mismatches,
                 mismatches == 1 ? "" : "s");
    return 1;
  }
  return 0;
}

}  // namespace mobrel::cli
