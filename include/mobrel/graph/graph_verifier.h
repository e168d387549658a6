// Checking records of the graph format: every integrity digest recomputed from the record's
// fields and the digests of its inputs (by the store's own definition), and every id present
// once and in order.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <string>
#include <variant>
#include <vector>

#include "mobrel/graph/graph_reader.h"

namespace mobrel {

struct VerifyProblem {
  EventId id = 0;
  std::string text;  // a full line, "id N: ..."
};

struct VerifyReport {
  std::size_t records = 0;
  std::vector<VerifyProblem> problems;  // ascending by id
};

// Called with (records checked, records in total) every 10,000 records.
using VerifyProgress = std::function<void(std::size_t, std::size_t)>;

// Takes records in the order their lines come, then checks them together: a record's digest
// covers the digests of its inputs, which a reordered file may list after it.
class GraphVerifier {
 public:
  // The record's payload texts must stay alive until finish().
  void add(NumberedLine line) { lines_.push_back(std::move(line)); }

  // Every problem of the records added, ascending by id.
  VerifyReport finish(const VerifyProgress& progress = {}) const;

 private:
  std::vector<NumberedLine> lines_;
};

// Reads and checks a whole stream; the first line that is not a record ends the check.
std::variant<VerifyReport, MalformedLine> verify_graph(std::istream& in,
                                                       const VerifyProgress& progress = {});

}  // namespace mobrel
