// Feeds arbitrary bytes to the JSON readers of host input: ingest metadata, tool definitions,
// the parameter keys of a proposed call and its parameters as Datalog reads them. The first
// byte picks the reader. Besides the
// sanitizers' checks, each answer is compared with what Boost.JSON itself reads.
#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "host/host_json.h"
#include "json/json_reader.h"
#include "mobrel/datalog/evaluate.h"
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
  std::optional<mobrel::Metadata> read = mobrel::host::read_metadata(bytes);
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
  mobrel::ToolEntry entry = mobrel::host::read_tool_definition(bytes);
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

// The recorded names, read alone and, with a Datalog rule loaded, in the same pass as the
// values.
void param_keys(std::span<const std::uint8_t> bytes) {
  std::optional<boost::json::value> doc =
      mobrel::json::parse_document({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  std::set<std::string> want;
  if (doc && doc->is_object())
    for (const auto& member : doc->get_object()) want.emplace(member.key());
  for (bool datalog : {false, true}) {
    mobrel::Engine engine(mobrel::InputMode::ExplicitOnly);
    if (datalog) {
      using mobrel::Term;
      engine.set_datalog_rules({mobrel::DatalogRule{
          {"deny", {Term::Var("A")}},
          {{"param", {Term::Var("A"), Term::Var("K"), Term::Const(mobrel::Value::Text("x"))}}}}});
    }
    mobrel::Decision decision = engine.propose("t", bytes, std::nullopt, std::nullopt);
    const auto& payload =
        engine.store().find(decision.event_id)->payload.get<mobrel::ToolCallPayload>();
    check(std::vector<std::string>(want.begin(), want.end()) ==
          std::vector<std::string>(payload.param_keys.begin(), payload.param_keys.end()));
  }
}

// Datalog's (name, text) pairs against the document Boost.JSON builds: its scalar members in
// name order, numbers that are not integers as texts that read back to the document's double
// or to one next to it (the builder's conversion may be a unit in the last place off).
void param_pairs(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto pairs = mobrel::datalog_param_pairs(text);
  std::optional<boost::json::value> doc = mobrel::json::parse_document(text);
  std::map<std::string, const boost::json::value*> members;
  if (doc && doc->is_object())
    for (const auto& member : doc->get_object()) members[member.key()] = &member.value();
  auto pair = pairs.begin();
  for (const auto& [name, value] : members) {
    if (value->is_null() || value->is_array() || value->is_object()) continue;
    check(pair != pairs.end() && pair->first == name);
    const std::string& got = pair->second;
    if (value->is_bool()) check(got == (value->get_bool() ? "true" : "false"));
    if (value->is_int64()) check(got == std::to_string(value->get_int64()));
    if (value->is_uint64()) check(got == std::to_string(value->get_uint64()));
    if (value->is_string()) check(got == std::string_view(value->get_string()));
    if (value->is_double()) {
      double read = 0;
      auto [end, error] = std::from_chars(got.data(), got.data() + got.size(), read);
      check(error == std::errc() && end == got.data() + got.size());
      const double v = value->get_double();
      check(read == v || read == std::nextafter(v, HUGE_VAL) ||
            read == std::nextafter(v, -HUGE_VAL));
    }
    ++pair;
  }
  check(pair == pairs.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<const std::uint8_t> bytes(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      metadata(bytes);
      break;
    case 1:
      tool_definition(bytes);
      break;
    case 2:
      param_keys(bytes);
      break;
    default:
      param_pairs(bytes);
      break;
  }
  return 0;
}
