// The mobrel command. It reads its options, prints usage or the version, and exits with
// 0 on success and 2 on a usage error, as command-line tools conventionally do.
#include <cstdio>
#include <string_view>

#include "mobrel_version.h"

namespace {

constexpr int kUsageError = 2;

constexpr std::string_view kUsage =
    "usage: mobrel [--help | --version]\n"
    "\n"
    "mobrel, a policy and provenance engine for AI agents.\n"
    "\n"
    "options:\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n";

void print_usage(std::FILE* to) { std::fwrite(kUsage.data(), 1, kUsage.size(), to); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    print_usage(stderr);
    return kUsageError;
  }
  const std::string_view option = argv[1];
  if (option == "--help" || option == "-h") {
    print_usage(stdout);
    return 0;
  }
  if (option == "--version") {
    std::printf("mobrel %s\n", MOBREL_VERSION_STRING);
    return 0;
  }
  std::fprintf(stderr, "mobrel: unknown option '%s'\n", argv[1]);
  print_usage(stderr);
  return kUsageError;
}
