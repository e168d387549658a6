// Feeds arbitrary bytes to the JSON readers of host input: ingest metadata, tool definitions
// and the parameter keys of a proposed call. The first byte picks the reader. Besides the
// sanitizers' checks, each answer is compared with what Boost.JSON itself reads.
#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "ffi/host_json.h"
#include "json/json_reader.h"
#include "mobrel/engine.h"
#include "util/utf8.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The document as the readers must see it: one JSON value, or nothing.
std::optional<boost::json::value> reference(std::span<const std::uint8_t> bytes) {
  if (!mobrel::detail::is_valid_utf8(bytes)) return std::nullopt;
  return mobrel::json::parse_document({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

void metadata(std::span<const std::uint8_t> bytes) {
  std::optional<mobrel::Metadata> read = mobrel::ffi::read_metadata(bytes);
  std::optional<boost::json::value> doc = reference(bytes);
  bool all_strings = doc && doc->is_object();
  if (all_strings)
    for (const auto& member : doc->get_object()) all_strings &= member.value().is_string();
  check(read.has_value() == all_strings);
  if (!read) return;
  // Later duplicates win in both; every member arrives, and nothing else.
  check(read->size() == doc->get_object().size());
  for (const auto& member : doc->get_object()) {
    auto it = read->find(std::string_view(member.key()));
    check(it != read->end() && it->second == std::string_view(member.value().get_string()));
  }
}

void tool_definition(std::span<const std::uint8_t> bytes) {
  mobrel::ToolEntry entry = mobrel::ffi::read_tool_definition(bytes);
  std::optional<boost::json::value> doc = reference(bytes);
  const boost::json::object* object = doc && doc->is_object() ? &doc->get_object() : nullptr;
  const boost::json::value* category = object ? object->if_contains("category") : nullptr;
  if (category != nullptr && category->is_string()) {
    check(entry.category && *entry.category == std::string_view(category->get_string()));
  } else {
    check(!entry.category);
  }
  const boost::json::value* risk = object ? object->if_contains("risk") : nullptr;
  if (risk == nullptr || !risk->is_string()) check(entry.risk == mobrel::RiskLevel::Medium);
}

void param_keys(std::span<const std::uint8_t> bytes) {
  mobrel::Engine engine(mobrel::InputMode::ExplicitOnly);
  mobrel::Decision decision = engine.propose("t", bytes, std::nullopt, std::nullopt);
  const auto& payload =
      engine.store().find(decision.event_id)->payload.get<mobrel::ToolCallPayload>();
  std::optional<boost::json::value> doc =
      mobrel::json::parse_document({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  std::set<std::string> want;
  if (doc && doc->is_object())
    for (const auto& member : doc->get_object()) want.emplace(member.key());
  check(std::vector<std::string>(want.begin(), want.end()) ==
        std::vector<std::string>(payload.param_keys.begin(), payload.param_keys.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<const std::uint8_t> bytes(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      metadata(bytes);
      break;
    case 1:
      tool_definition(bytes);
      break;
    default:
      param_keys(bytes);
      break;
  }
  return 0;
}
