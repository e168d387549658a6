/*
 * Reads a whole file or stream into one string, byte for byte, and returns nothing when opening
 * fails or the stream goes bad.
 */
#include "cli/file_text.h"

#include <fstream>
#include <sstream>

namespace mobrel::cli {

std::optional<std::string> read_stream(std::istream& in) {
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return read_stream(in);
}

}  // namespace mobrel::cli
