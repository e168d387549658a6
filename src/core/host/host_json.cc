/*
 * Turns host-supplied bytes into engine values. Both readers share one parse step that refuses
 * empty or non-UTF-8 input before the strict document parser runs. Metadata is then taken
 * all-or-nothing, while a tool definition is read member by member, with defaults for whatever is
 * missing.
 */
#include "host/host_json.h"

#include "host/host_bytes.h"
#include "json/json_reader.h"

namespace mobrel::host {
namespace {

std::optional<boost::json::value> parse_host_json(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || !is_valid_utf8(bytes)) return std::nullopt;
  return json::parse_document({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

}  // namespace

std::optional<Metadata> read_metadata(std::span<const std::uint8_t> bytes) {
  std::optional<boost::json::value> document = parse_host_json(bytes);
  if (!document || !document->is_object()) return std::nullopt;
  Metadata metadata;
  for (const auto& member : document->get_object()) {
    // A single non-string member, as in {"a":"x","b":1}, discards the whole object rather than
    // keeping "a".
    if (!member.value().is_string()) return std::nullopt;
    metadata.emplace(std::string(member.key()), std::string(member.value().get_string()));
  }
  return metadata;
}

ToolEntry read_tool_definition(std::span<const std::uint8_t> bytes) {
  ToolEntry entry;
  std::optional<boost::json::value> document = parse_host_json(bytes);
  // Unparsable or non-object input returns the default-constructed entry rather than nothing.
  if (!document || !document->is_object()) return entry;
  const boost::json::object& object = document->get_object();
  if (auto* risk = object.if_contains("risk"); risk && risk->is_string())
    entry.risk = risk_from_name(risk->get_string());
  if (auto* category = object.if_contains("category"); category && category->is_string())
    entry.category = std::string(category->get_string());
  if (auto* output = object.if_contains("output"); output && output->is_string())
    entry.external_output = output->get_string() == "external";
  return entry;
}

}  // namespace mobrel::host
