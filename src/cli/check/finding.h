// What `mobrel check` reports: one finding per fault or suspicious construct, with the
// file and position it points at, as a text line or a JSON line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mobrel/yaml/error.h"

namespace mobrel::cli {

// A note tells what a rule means where it depends on how the engine is made; it never fails
// a run, not even with --strict.
enum class Severity : std::uint8_t { Error, Warning, Note };

struct Finding {
  std::string file;
  std::optional<YamlPosition> position;  // counted from 1; absent when the fault has none
  Severity severity = Severity::Warning;
  std::string code;  // one per kind of finding, e.g. unknown-key
  std::string message;
};

// FILE:LINE:COLUMN: MESSAGE for an error, FILE:LINE:COLUMN: warning: MESSAGE for a warning
// (note: for a note); without a position, FILE: and the rest.
std::string format_text(const Finding& finding);

// {"code":...,"column":...,"file":...,"line":...,"message":...,"severity":...}; line and
// column are null without a position.
std::string format_json(const Finding& finding);

}  // namespace mobrel::cli
