/*
 * Renders a Finding either as a compiler-style text line or as a one-line JSON object. The JSON
 * keys are written in alphabetical order, and line and column become null when the finding has no
 * position.
 */
#include "cli/check/finding.h"

#include "mobrel/json/json_writer.h"

namespace mobrel::cli {
namespace {

std::string_view severity_name(Severity severity) {
  switch (severity) {
    case Severity::Error:
      return "error";
    case Severity::Warning:
      return "warning";
    case Severity::Note:
      return "note";
  }
  // Reached only for a value outside the enumeration, which is then named as a warning.
  return "warning";
}

}  // namespace

std::string format_text(const Finding& finding) {
  std::string out = finding.file;
  if (finding.position) {
    out += ':' + std::to_string(finding.position->line) + ':' +
           std::to_string(finding.position->column);
  }
  // FILE:LINE:COLUMN: MESSAGE for an error (the loader's own message), with "warning: "
  // before the message of a warning.
  out += ": ";
  if (finding.severity != Severity::Error)
    out += std::string(severity_name(finding.severity)) + ": ";
  out += finding.message;
  return out;
}

std::string format_json(const Finding& finding) {
  json::JsonWriter writer;
  writer.begin_object().key("code").string(finding.code).key("column");
  // Column is written before file because the keys follow alphabetical order, not the order of the
  // text form.
  if (finding.position)
    writer.unsigned_integer(finding.position->column);
  else
    writer.null();
  writer.key("file").string(finding.file).key("line");
  if (finding.position)
    writer.unsigned_integer(finding.position->line);
  else
    writer.null();
  writer.key("message")
      .string(finding.message)
      .key("severity")
      .string(severity_name(finding.severity))
      .end_object();
  return writer.take();
}

}  // namespace mobrel::cli
