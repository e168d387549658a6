// The graph export: every event record of a store as one JSON object per line, in id order.
// docs/graph-format.md describes the format; `mobrel verify` reads it back.
#pragma once

#include <boost/json/object.hpp>
#include <ostream>
#include <string>

#include "mobrel/graph/event_store.h"

namespace mobrel::cli {

// "content", "tool_call" or "tool_result".
std::string_view kind_name(EventKind kind);

// Lower-case hexadecimal of a digest (64 characters).
std::string digest_hex(const Digest& digest);

// One record, with its integrity digest, as the JSON object of its export line.
boost::json::object record_to_json(const EventRecord& record, const Digest& integrity);

// Writes every record of the store, one line each, oldest first.
void export_graph(const EventStore& store, std::ostream& out);

}  // namespace mobrel::cli
