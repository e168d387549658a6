/*
 * Parses the tool declarations file with libyaml's event API and requires one exact event
 * sequence. That sequence is: stream start, document start, a root mapping whose single key is
 * 'tools', a mapping from tool names to per-tool setting mappings, then the matching ends.
 * EventReader owns the parser and the current event, and frees each event before parsing the next.
 * expect and read_declaration pull events through it and turn any unexpected event into a message
 * prefixed with its line. The first problem stops parsing and is returned in place of the map.
 */
#include "cli/mcp/tool_config.h"

#include <yaml.h>

#include <memory>

namespace mobrel::cli {
namespace {

// Pulls libyaml events one at a time and turns faults into texts with a line number.
class EventReader {
 public:
  // The parser reads text's bytes in place, so text must outlive the reader.
  explicit EventReader(std::string_view text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  // has_event_ ensures that only an event libyaml actually filled is deleted.
  ~EventReader() {
    if (has_event_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // The next event, or an error text.
  std::optional<std::string> next() {
    // The previous event is freed before the parser overwrites event_.
    if (has_event_) yaml_event_delete(&event_);
    has_event_ = yaml_parser_parse(&parser_, &event_) != 0;
    // libyaml's marks are zero-based, hence the +1. A missing problem text falls back to a generic
    // message.
    if (!has_event_)
      return "line " + std::to_string(parser_.problem_mark.line + 1) + ": " +
             (parser_.problem ? parser_.problem : "YAML error");
    return std::nullopt;
  }
  // Meaningful only after next() has succeeded.
  yaml_event_type_t type() const { return event_.type; }
  std::string scalar() const {
    return {reinterpret_cast<const char*>(event_.data.scalar.value), event_.data.scalar.length};
  }
  std::string where() const { return "line " + std::to_string(event_.start_mark.line + 1) + ": "; }

 private:
  yaml_parser_t parser_;
  yaml_event_t event_;
  bool has_event_ = false;
};

using Error = std::optional<std::string>;

// Consumes exactly one event. The error says what was wanted, not what was found.
Error expect(EventReader& reader, yaml_event_type_t type, std::string_view what) {
  if (Error error = reader.next()) return error;
  if (reader.type() != type) return reader.where() + "expected " + std::string(what);
  return std::nullopt;
}

// Consumes the tool's mapping up to and including its end event; a flow mapping such as {risk:
// high} produces the same events. A key given twice keeps the later value.
Error read_declaration(EventReader& reader, ToolDeclaration& out) {
  if (Error error = expect(reader, YAML_MAPPING_START_EVENT, "a mapping of tool settings"))
    return error;
  for (;;) {
    if (Error error = reader.next()) return error;
    if (reader.type() == YAML_MAPPING_END_EVENT) return std::nullopt;
    if (reader.type() != YAML_SCALAR_EVENT) return reader.where() + "expected a setting name";
    const std::string key = reader.scalar();
    // Each value must be a scalar; a nested list or mapping is refused, and the message names the
    // key.
    if (Error error = expect(reader, YAML_SCALAR_EVENT, "a text value for " + key)) return error;
    const std::string value = reader.scalar();
    if (key == "risk") {
      // An unknown risk word leaves out.risk empty, which becomes the error.
      out.risk = risk_named(value);
      if (!out.risk)
        return reader.where() + "risk must be low, medium, high or critical, not '" + value + "'";
    } else if (key == "category") {
      out.category = value;
    } else if (key == "output") {
      if (value != "external" && value != "internal")
        return reader.where() + "output must be external or internal, not '" + value + "'";
      // Runs only after the check above, so output_external is set only from one of the two
      // accepted words.
      out.output_external = value == "external";
    } else {
      return reader.where() + "unknown tool setting '" + key +
             "' (expected risk, category or output)";
    }
  }
}

}  // namespace

std::variant<ToolDeclarations, std::string> parse_tool_config(std::string_view yaml) {
  EventReader reader(yaml);
  ToolDeclarations tools;
  if (Error error = expect(reader, YAML_STREAM_START_EVENT, "a YAML stream")) return *error;
  if (Error error = expect(reader, YAML_DOCUMENT_START_EVENT, "a document")) return *error;
  if (Error error = expect(reader, YAML_MAPPING_START_EVENT, "a mapping with the key 'tools'"))
    return *error;
  if (Error error = expect(reader, YAML_SCALAR_EVENT, "the key 'tools'")) return *error;
  // The root's first key must be exactly 'tools'.
  if (reader.scalar() != "tools") return reader.where() + "expected the key 'tools'";
  if (Error error = expect(reader, YAML_MAPPING_START_EVENT, "a mapping of tool names"))
    return *error;
  for (;;) {
    if (Error error = reader.next()) return *error;
    if (reader.type() == YAML_MAPPING_END_EVENT) break;
    if (reader.type() != YAML_SCALAR_EVENT) return reader.where() + "expected a tool name";
    const std::string name = reader.scalar();
    // Checked before tools[name] creates the entry, so a repeated tool name is refused.
    if (tools.contains(name)) return reader.where() + "tool '" + name + "' declared twice";
    // tools[name] default-constructs the declaration, and read_declaration fills it in place. An
    // empty mapping leaves every member unset.
    if (Error error = read_declaration(reader, tools[name])) return *error;
  }
  // Any further root key arrives here as a scalar instead of the mapping's end, and is refused.
  if (Error error = expect(reader, YAML_MAPPING_END_EVENT, "nothing after 'tools'")) return *error;
  if (Error error = expect(reader, YAML_DOCUMENT_END_EVENT, "one document only")) return *error;
  // After a first document, a second one appears as a document start where the stream end is
  // expected.
  if (Error error = expect(reader, YAML_STREAM_END_EVENT, "one document only")) return *error;
  return tools;
}

}  // namespace mobrel::cli
