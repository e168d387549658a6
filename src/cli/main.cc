// The `mobrel` command: dispatches to one subcommand.
#include <cstdio>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "mobrel_version.h"

namespace {

// Printed to standard error when no command is given or it is unknown, and to standard output for
// --help or -h.
constexpr std::string_view kUsage =
    "usage: mobrel <command> [arguments]\n"
    "\n"
    "commands:\n"
    "  check FILE...          load policy files and warn about what will not work\n"
    "  replay SESSION.jsonl   play a recorded session through a fresh engine\n"
    "  verify GRAPH.jsonl     check the integrity digests of an exported event graph\n"
    "  mcp [options] -- CMD   guard an MCP tool server that speaks over standard I/O\n"
    "  report INPUT -o FILE   write a session's export or journal as an HTML report\n"
    "\n"
    "mobrel <command> --help describes a command.\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // Exit code 2 marks a usage error, here and for an unknown command; help and version exit 0.
  if (args.empty()) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  const std::string_view command = args.front();
  // argv[0] was dropped above and the command is dropped here, so each subcommand sees only its
  // own arguments.
  const std::span<const std::string_view> rest(args.data() + 1, args.size() - 1);
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("mobrel %s\n", MOBREL_VERSION_STRING);
    return 0;
  }
  if (command == "check") return mobrel::cli::run_check(rest);
  if (command == "replay") return mobrel::cli::run_replay(rest);
  if (command == "verify") return mobrel::cli::run_verify(rest);
  if (command == "mcp") return mobrel::cli::run_mcp(rest);
  if (command == "report") return mobrel::cli::run_report(rest);
  // %.*s prints exactly the command's bytes, taking the length from the view and not from a
  // terminating character.
  std::fprintf(stderr, "mobrel: unknown command '%.*s'\n\n%s", static_cast<int>(command.size()),
               command.data(), kUsage.data());
  return 2;
}
