/*
 * Converts host JSON bytes into engine inputs, and engine results into JSON text. Input is refused
 * as empty or invalid UTF-8 before it reaches json::parse_document. read_metadata is
 * all-or-nothing, while read_tool_definition keeps defaults member by member. Output is written
 * with JsonWriter's chained calls in a fixed key order.
 */
#include "ffi/host_json.h"

#include "ffi/host_bytes.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

namespace mobrel::ffi {
namespace {

std::optional<boost::json::value> parse_host_json(std::span<const std::uint8_t> bytes) {
  // Empty input counts as unreadable, so a tool registered with NULL and 0 gets the default entry.
  if (bytes.empty() || !is_valid_utf8(bytes)) return std::nullopt;
  return json::parse_document({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

}  // namespace

std::optional<Metadata> read_metadata(std::span<const std::uint8_t> bytes) {
  std::optional<boost::json::value> document = parse_host_json(bytes);
  // A top level that is not an object, such as an array or a string, rejects the whole metadata.
  if (!document || !document->is_object()) return std::nullopt;
  Metadata metadata;
  for (const auto& member : document->get_object()) {
    // A single non-string member, e.g. {"a":1}, rejects the whole metadata rather than being
    // skipped.
    if (!member.value().is_string()) return std::nullopt;
    metadata.emplace(std::string(member.key()), std::string(member.value().get_string()));
  }
  return metadata;
}

ToolEntry read_tool_definition(std::span<const std::uint8_t> bytes) {
  ToolEntry entry;
  std::optional<boost::json::value> document = parse_host_json(bytes);
  // An unreadable or non-object definition yields the default-constructed entry.
  if (!document || !document->is_object()) return entry;
  const boost::json::object& object = document->get_object();
  if (auto* risk = object.if_contains("risk"); risk && risk->is_string())
    entry.risk = risk_from_name(risk->get_string());
  if (auto* category = object.if_contains("category"); category && category->is_string())
    entry.category = std::string(category->get_string());
  // Any output string other than "external" leaves external_output false.
  if (auto* output = object.if_contains("output"); output && output->is_string())
    entry.external_output = output->get_string() == "external";
  return entry;
}

std::string decision_json(const Verdict& verdict) {
  json::JsonWriter writer;
  writer.begin_object().key("allowed").boolean(false);
  // Only escalations carry "outcome"; a deny reads {"allowed":false,"reason":...,"rule_id":...}.
  if (verdict.outcome == Outcome::Escalate) writer.key("outcome").string("escalate");
  // The "rule_id" key is always written, with a string or null as its value.
  writer.key("reason").string(verdict.reason).key("rule_id");
  if (verdict.rule_id) {
    writer.string(*verdict.rule_id);
  } else {
    writer.null();
  }
  return writer.end_object().take();
}

std::string explanation_json(const Explanation& explanation) {
  json::JsonWriter writer;
  writer.begin_object().key("text").string(explanation.summary).key("trace_chain").begin_array();
  for (EventId id : explanation.chain) writer.unsigned_integer(id);
  writer.end_array();
  // Traced arguments are left out entirely when there are none, rather than written as an empty
  // array.
  if (!explanation.traced_arguments.empty()) {
    writer.key("traced_arguments").begin_array();
    for (const TracedArgument& traced : explanation.traced_arguments)
      writer.begin_object()
          .key("event_id")
          .unsigned_integer(traced.source)
          .key("label")
          .string(traced.label)
          .key("path")
          .string(traced.path)
          .key("value")
          .string(traced.piece)
          .end_object();
    writer.end_array();
  }
  if (explanation.viewer_url) writer.key("viewer_url").string(*explanation.viewer_url);
  return writer.end_object().take();
}

}  // namespace mobrel::ffi
