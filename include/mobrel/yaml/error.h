// What the YAML reader reports when a document cannot be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace mobrel {

// A position in the document, counted from 1.
struct YamlPosition {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};

// A syntax error reported by libyaml, kept as libyaml gives it.
struct YamlSyntaxError {
  std::optional<std::string> kind;  // MEMORY, READER, SCANNER, PARSER or COMPOSER
  std::string problem;
  YamlPosition problem_mark;  // 0-based as libyaml reports; rendered from 1
  std::uint64_t problem_offset = 0;
  std::optional<std::string> context;
  YamlPosition context_mark;  // 0-based as libyaml reports; rendered from 1
};

// An error met while reading a node: a message (already prefixed by its path where it
// has one) and, where known, the position it refers to.
struct YamlMessageError {
  std::string message;
  std::optional<YamlPosition> position;
};

struct YamlError {
  std::variant<YamlMessageError, YamlSyntaxError> detail;

  // The debug text form: Error("message", line: L, column: C) or Error { kind: ..., ... }.
  std::string to_string() const;
};

}  // namespace mobrel
