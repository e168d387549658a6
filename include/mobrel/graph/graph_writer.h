// Writing the graph format: every event record as one JSON object on a line of its own, with
// its integrity digest. docs/graph-format.md describes the format; graph_reader.h reads it back
// and graph_verifier.h checks it.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "mobrel/graph/event_store.h"

namespace mobrel {

// "content", "tool_call" or "tool_result".
std::string_view event_kind_name(EventKind kind);

// Lower-case hexadecimal of a digest (64 characters).
std::string digest_hex(const Digest& digest);

// Appends the line of one record with its integrity digest, without a line feed. A journal
// writes it as each event is recorded; an export writes every record's in turn.
void append_graph_line(std::string& out, const EventRecord& record, const Digest& integrity);

// Writes every record of the store, one line each, oldest first.
void write_graph(const EventStore& store, std::ostream& out);

}  // namespace mobrel
