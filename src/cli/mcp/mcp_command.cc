// `mobrel mcp [options] -- COMMAND [ARG...]`: guards an MCP tool server spoken to over
// standard input and output.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/file_text.h"
#include "cli/mcp/child_process.h"
#include "cli/mcp/gateway.h"
#include "cli/mcp/guarded_session.h"
#include "cli/mcp/relay.h"
#include "cli/mcp/tool_config.h"
#include "cli/pack_file.h"
#include "cli/report/report_command.h"

namespace mobrel::cli {
namespace {

constexpr std::string_view kMcpUsage =
    "usage: mobrel mcp [--policy FILE]... [--tools FILE] [--log FILE] [--export FILE]\n"
    "                  [--operator-present] [--no-builtin-rules] [--pack NAME]\n"
    "                  [--journal FILE [--signing-key KEY]] [--report FILE.html]\n"
    "                  -- COMMAND [ARG...]\n"
    "\n"
    "Starts COMMAND, an MCP server speaking newline-delimited JSON-RPC on standard I/O, and\n"
    "relays between it and the client on our own standard I/O. Every tools/call is judged\n"
    "first: an allowed call is forwarded unchanged, a refused one is answered with an error\n"
    "result naming the reason and the rule. An escalated call is first put to the client's\n"
    "user when the client declared the elicitation capability; an approval runs it once.\n"
    "Everything else passes through unchanged.\n"
    "\n"
    "  --policy FILE        load a policy document (repeatable; after the built-in rules)\n"
    "  --tools FILE         declare tools' risk, category and output (YAML, see docs/mcp.md)\n"
    "  --log FILE           append one JSON line per decision\n"
    "  --export FILE        write the event graph, each call's decision after it, here at\n"
    "                       exit (default: the log's name followed by .graph.jsonl, when\n"
    "                       --log is given)\n"
    "  --journal FILE       write the session to this journal as it goes, each call on disk\n"
    "                       before it is answered; resume it when the file exists (a\n"
    "                       restarted gateway keeps the labels and decisions of before)\n"
    "  --signing-key KEY    sign the journal's checkpoints with this Ed25519 key (see\n"
    "                       mobrel verify --help for --keygen)\n"
    "  --report FILE.html   write the session's HTML report at exit (mobrel report --help),\n"
    "                       from the journal (a temporary one when --journal is not given)\n"
    "  --operator-present   record operator input when the connection opens, which the\n"
    "                       built-in rule for high-risk tools requires\n"
    "  --no-builtin-rules   judge with the loaded policies only (no built-in rules, so no\n"
    "                       built-in rate limit either)\n"
    "  --pack NAME          judge with a shipped policy pack (policies/NAME.yaml, e.g.\n"
    "                       baseline) instead of the built-in rules, with finding labels\n"
    "\n"
    "exit status: the server's, or 2 for bad arguments or files, 127 if COMMAND cannot start\n";

constexpr std::chrono::milliseconds kGrace{2000};

struct McpOptions {
  std::vector<std::string> policies;
  std::optional<std::string> tools;
  std::optional<std::string> log;
  std::optional<std::string> export_path;
  std::optional<std::string> journal;
  std::optional<std::string> report;
  std::optional<std::string> signing_key;
  bool operator_present = false;
  EngineOptions engine;
  std::vector<std::string> command;
};

// The options, or an error text.
std::variant<McpOptions, std::string> parse_options(std::span<const std::string_view> args) {
  McpOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") {
      options.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      if (options.command.empty()) return std::string("no command after --");
      return options;
    }
    if (arg == "--operator-present") {
      options.operator_present = true;
      continue;
    }
    if (arg == "--no-builtin-rules") {
      options.engine.builtin_rules = false;
      continue;
    }
    const bool takes_value = arg == "--policy" || arg == "--tools" || arg == "--log" ||
                             arg == "--export" || arg == "--pack" || arg == "--journal" ||
                             arg == "--signing-key" || arg == "--report";
    if (!takes_value) return "unknown option '" + std::string(arg) + "'";
    if (i + 1 >= args.size()) return std::string(arg) + " needs a file name";
    const std::string value(args[++i]);
    if (arg == "--policy") options.policies.push_back(value);
    if (arg == "--pack") {
      std::optional<std::string> pack = find_pack(value);
      if (!pack) return "no policy pack named '" + value + "'";
      options.policies.push_back(*pack);
      options.engine = EngineOptions{.builtin_rules = false, .finding_labels = true};
    }
    if (arg == "--tools") options.tools = value;
    if (arg == "--log") options.log = value;
    if (arg == "--export") options.export_path = value;
    if (arg == "--journal") options.journal = value;
    if (arg == "--report") options.report = value;
    if (arg == "--signing-key") options.signing_key = value;
  }
  return std::string("missing -- COMMAND");
}

class FileDecisionLog final : public DecisionLog {
 public:
  explicit FileDecisionLog(std::FILE* file) : file_(file) {}
  ~FileDecisionLog() override { std::fclose(file_); }
  FileDecisionLog(const FileDecisionLog&) = delete;
  FileDecisionLog& operator=(const FileDecisionLog&) = delete;
  void write_line(const std::string& line) override {
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
  }

 private:
  std::FILE* file_;
};

int fail(const std::string& message) {
  std::fprintf(stderr, "mobrel mcp: %s\n", message.c_str());
  return 2;
}

}  // namespace

int run_mcp(std::span<const std::string_view> args) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kMcpUsage.data(), stdout);
    return 0;
  }
  auto parsed = parse_options(args);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "mobrel mcp: %s\n\n%s", error->c_str(), kMcpUsage.data());
    return 2;
  }
  const McpOptions& options = std::get<McpOptions>(parsed);

  // A report is written from the session's journal: the one asked for, or a temporary one.
  std::optional<TemporaryJournal> temporary;
  std::optional<std::string> journal = options.journal;
  if (options.report && !journal) {
    temporary.emplace();
    if (temporary->path().empty()) return fail("cannot make a temporary folder for the report");
    journal = temporary->path();
  }
  std::unique_ptr<GuardedSession> made;
  if (options.signing_key && !options.journal) return fail("--signing-key signs a --journal");
  if (journal) {
    JournalOptions journal_options;
    journal_options.path = *journal;
    journal_options.signing_key = options.signing_key.value_or("");
    auto opened = GuardedSession::with_journal(options.engine, std::move(journal_options));
    if (auto* error = std::get_if<std::string>(&opened)) return fail(*error);
    made = std::move(std::get<std::unique_ptr<GuardedSession>>(opened));
  } else {
    made = std::make_unique<GuardedSession>(options.engine);
  }
  GuardedSession& session = *made;
  for (const std::string& path : options.policies) {
    std::optional<std::string> text = read_file(path);
    if (!text) return fail("cannot read policy file " + path);
    if (auto error = session.load_policy(*text)) return fail(path + ": " + *error);
  }
  ToolDeclarations declarations;
  if (options.tools) {
    std::optional<std::string> text = read_file(*options.tools);
    if (!text) return fail("cannot read tools file " + *options.tools);
    auto tools = parse_tool_config(*text);
    if (auto* error = std::get_if<std::string>(&tools)) return fail(*options.tools + ": " + *error);
    declarations = std::move(std::get<ToolDeclarations>(tools));
  }
  std::unique_ptr<FileDecisionLog> log;
  if (options.log) {
    std::FILE* file = std::fopen(options.log->c_str(), "ae");  // close on exec
    if (!file) return fail("cannot open log file " + *options.log);
    log = std::make_unique<FileDecisionLog>(file);
  }
  std::optional<std::string> export_path = options.export_path;
  if (!export_path && options.log) export_path = *options.log + ".graph.jsonl";

  if (options.operator_present) session.record_operator_presence();
  Gateway gateway(session, std::move(declarations), log.get());

  auto spawned = ChildProcess::spawn(options.command);
  if (auto* error = std::get_if<std::string>(&spawned)) {
    std::fprintf(stderr, "mobrel mcp: %s\n", error->c_str());
    return 127;
  }
  ChildProcess& child = std::get<ChildProcess>(spawned);
  // A reader that went away shows as a failed write, not as a fatal signal.
  std::signal(SIGPIPE, SIG_IGN);
  run_relay(gateway, child, RelayEnds{}, kGrace);
  const int status = child.finish(kGrace);

  if (gateway.malformed() > 0 || gateway.dropped() > 0)
    std::fprintf(stderr,
                 "mobrel mcp: %zu lines were not JSON and passed on unchanged; %zu that looked "
                 "like tool calls were dropped\n",
                 gateway.malformed(), gateway.dropped());
  if (export_path) {
    std::ofstream out(*export_path, std::ios::binary | std::ios::trunc);
    session.export_graph(out);
    out.flush();
    if (!out) std::fprintf(stderr, "mobrel mcp: cannot write %s\n", export_path->c_str());
  }
  if (options.report) {
    std::optional<std::string> text = read_file(*journal);
    if (!text)
      std::fprintf(stderr, "mobrel mcp: cannot read the session's journal back\n");
    else
      write_report(*text, options.journal ? *options.journal : "mcp session", *options.report,
                   "mcp");
  }
  return status;
}

}  // namespace mobrel::cli
