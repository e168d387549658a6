/*
 * Turns event records into one-line JSON objects holding the record's fields, its inputs split
 * into a leading run count and the ids after it, the members of its payload kind and its integrity
 * digest in hex. write_graph walks the store by position and pairs each record with the digest at
 * the same index. append_graph_line gives the line without a line feed, which lets the journal
 * chain the text before it adds the ending.
 */
#include "mobrel/graph/graph_writer.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "util/hex.h"

namespace mobrel {
namespace {

// Reserves room for every id first, so the array is sized once.
boost::json::array id_array(std::span<const std::uint64_t> ids) {
  boost::json::array out;
  out.reserve(ids.size());
  for (std::uint64_t id : ids) out.emplace_back(id);
  return out;
}

// One overload per payload kind; record_object reaches the right one through visit. trust is
// written as its unsigned number, not a name.
void add_payload(boost::json::object& out, const ContentPayload& p) {
  out["channel"] = p.channel.view();
  out["sender"] = p.sender.view();
  out["trust"] = static_cast<unsigned>(p.trust);
  out["content_len"] = p.content_len;
  out["content_hash"] = digest_hex(p.content_hash);
}

// Keys keep their stored order. Apart from call_text, the parameters appear only as params_len and
// params_hash.
void add_payload(boost::json::object& out, const ToolCallPayload& p) {
  out["tool"] = p.tool.view();
  boost::json::array keys;
  for (const Text& key : p.param_keys) keys.emplace_back(key.view());
  out["param_keys"] = std::move(keys);
  out["call_text"] = p.call_text.view();
  out["params_len"] = p.params_len;
  out["params_hash"] = digest_hex(p.params_hash);
}

void add_payload(boost::json::object& out, const ToolResultPayload& p) {
  out["tool"] = p.tool.view();
  out["output_len"] = p.output_len;
  out["reserved"] = p.reserved;
  out["status"] = p.status;
  out["output_hash"] = digest_hex(p.output_hash);
}

// The members in the order the line lists them.
boost::json::object record_object(const EventRecord& record, const Digest& integrity) {
  boost::json::object out;
  out["id"] = record.id;
  out["kind"] = event_kind_name(kind_of(record.payload));
  out["timestamp_ms"] = record.timestamp_ms;
  out["version"] = record.version;
  // Inputs 0..k-1 are written as the count k; only the ids after that run are listed.
  out["inputs_run"] = record.inputs.leading_run();
  out["inputs"] = id_array(record.inputs.after_run());
  // visit calls the add_payload overload for the payload's actual type, so its members join the
  // same object as the record's.
  record.payload.visit([&](const auto& payload) { add_payload(out, payload); });
  out["integrity"] = digest_hex(integrity);
  return out;
}

}  // namespace

std::string_view event_kind_name(EventKind kind) {
  switch (kind) {
    case EventKind::Content:
      return "content";
    case EventKind::ToolCall:
      return "tool_call";
    case EventKind::ToolResult:
      return "tool_result";
  }
  // Reached only for a value outside the three named kinds, which is then written as content.
  return "content";
}

std::string digest_hex(const Digest& digest) { return hex_of(digest); }

void append_graph_line(std::string& out, const EventRecord& record, const Digest& integrity) {
  out += boost::json::serialize(record_object(record, integrity));
}

// records()[i] and digests[i] must describe the same record; digests needs at least store.size()
// entries.
void write_graph(const EventStore& store, std::ostream& out) {
  const std::span<const Digest> digests = store.digests();
  // One buffer serves every line: clearing it keeps its capacity, and each line goes to the stream
  // in a single insertion.
  std::string line;
  for (std::size_t i = 0; i < store.size(); ++i) {
    line.clear();
    append_graph_line(line, store.records()[i], digests[i]);
    line += '\n';
    out << line;
  }
}

}  // namespace mobrel
