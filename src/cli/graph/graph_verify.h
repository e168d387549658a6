// Checking a graph export: every integrity digest recomputed from the record's fields and
// the digests of its inputs, and every id present once and in order.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cli/graph/graph_line.h"
#include "graph/digest_column.h"

namespace mobrel::cli {

// The stored digests of a graph's records, ascending by id, side by side with the ids.
class StoredDigests {
 public:
  StoredDigests(std::span<const EventId> ids, std::span<const Digest> digests);

  // The digests of every record whose id is below `bound`, in id order: one contiguous
  // slice, because the column is sorted.
  std::span<const Digest> below(EventId bound) const;
  // The digest of the record with that id, or null.
  const Digest* find(EventId id) const;

  // BLAKE3 of `prefix` followed by below(bound). Reuses the work of earlier calls, as the
  // store does, so that checking a session where every event derives from all earlier ones
  // stays linear.
  Digest hash_below(std::span<const std::uint8_t> prefix, EventId bound);

 private:
  std::span<const EventId> ids_;
  std::span<const Digest> digests_;
  DigestColumn column_;  // the same digests, for hash_below
};

// The digest the store would have computed for the record: its own fields, then the
// digests of those inputs that were recorded before it, in input order. All hashing of the
// verifier happens here.
Digest recompute_integrity(const GraphLine& record, StoredDigests& stored);

struct VerifyProblem {
  EventId id = 0;
  std::string text;  // a full line, "id N: ..."
};

struct VerifyReport {
  std::size_t records = 0;
  std::vector<VerifyProblem> problems;  // ascending by id
};

struct MalformedLine {
  std::size_t line = 0;  // counted from 1
  std::string message;
};

// Called with (records checked, records in total) every 10,000 records.
using VerifyProgress = std::function<void(std::size_t, std::size_t)>;

std::variant<VerifyReport, MalformedLine> verify_graph(std::istream& in,
                                                       const VerifyProgress& progress = {});

}  // namespace mobrel::cli
