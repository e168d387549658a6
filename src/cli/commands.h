// The subcommands of the `mobrel` program. Each takes its arguments (without the program
// and subcommand names) and returns the process exit code.
#pragma once

#include <span>
#include <string_view>

namespace mobrel::cli {

int run_check(std::span<const std::string_view> args);
int run_replay(std::span<const std::string_view> args);
int run_verify(std::span<const std::string_view> args);
int run_mcp(std::span<const std::string_view> args);
int run_report(std::span<const std::string_view> args);

}  // namespace mobrel::cli
