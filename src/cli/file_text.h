// Reading a whole input file of the `mobrel` command.
#pragma once

#include <istream>
#include <optional>
#include <string>

namespace mobrel::cli {

// Every byte of the stream; nothing when reading fails.
std::optional<std::string> read_stream(std::istream& in);

// Every byte of the file; nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::string& path);

}  // namespace mobrel::cli
