/*
 * Resolves a pack name to an existing regular file. A path-like name is checked as given; any
 * other name becomes NAME.yaml, tried in each candidate folder in turn, and the first regular file
 * found wins.
 */
#include "cli/pack_file.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace mobrel::cli {
namespace fs = std::filesystem;

std::optional<std::string> find_pack(std::string_view name) {
  if (name.find('/') != std::string_view::npos || name.ends_with(".yaml")) {
    std::error_code error;
    if (fs::is_regular_file(fs::path(name), error)) return std::string(name);
    return std::nullopt;
  }
  const std::string file = std::string(name) + ".yaml";
  std::vector<fs::path> folders;
  if (const char* packs = std::getenv("MOBREL_PACKS"); packs != nullptr && *packs != '\0')
    folders.emplace_back(packs);
  std::error_code error;
  // The running executable is found through /proc/self/exe; if that link cannot be read, the
  // installed location is skipped.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) folders.push_back(self.parent_path().parent_path() / "share/mobrel/policies");
  folders.emplace_back(MOBREL_SOURCE_PACKS);
  for (const fs::path& folder : folders) {
    const fs::path candidate = folder / file;
    // A failed check only leaves error set for the next call, so a folder that cannot be read
    // counts as no match.
    if (fs::is_regular_file(candidate, error)) return candidate.string();
  }
  return std::nullopt;
}

}  // namespace mobrel::cli
