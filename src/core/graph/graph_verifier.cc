#include "mobrel/graph/graph_verifier.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <unordered_set>

#include "graph/digest_column.h"
#include "graph/record_digest.h"

namespace mobrel {
namespace {

constexpr std::size_t kProgressEvery = 10000;

std::string id_text(EventId id) { return "id " + std::to_string(id) + ": "; }

// Records whose id is not above every earlier id and below every later one (in file
// order) were moved. Repeated ids are reported on their own and left out here.
void find_misplaced(const std::vector<NumberedLine>& lines, std::vector<VerifyProblem>& out) {
  const std::size_t n = lines.size();
  std::vector<bool> repeat(n, false);
  std::unordered_set<EventId> seen;
  for (std::size_t i = 0; i < n; ++i) repeat[i] = !seen.insert(lines[i].record.id).second;

  std::vector<EventId> suffix_min(n + 1, std::numeric_limits<EventId>::max());
  for (std::size_t i = n; i-- > 0;)
    suffix_min[i] = repeat[i] ? suffix_min[i + 1] : std::min(suffix_min[i + 1], lines[i].record.id);
  std::optional<EventId> prefix_max;
  for (std::size_t i = 0; i < n; ++i) {
    if (repeat[i]) continue;
    const EventId id = lines[i].record.id;
    const bool after_larger = prefix_max && *prefix_max > id;
    const bool before_smaller = suffix_min[i + 1] < id;
    if (after_larger || before_smaller)
      out.push_back(
          {id, id_text(id) + "out of order (line " + std::to_string(lines[i].line) + ")"});
    prefix_max = prefix_max ? std::max(*prefix_max, id) : id;
  }
}

// Ids between the smallest possible id 0 and the largest present one that have no record.
void find_missing(const std::vector<EventId>& ids, std::vector<VerifyProblem>& out) {
  constexpr EventId kListedGap = 16;  // longer gaps (a hostile id far beyond the rest) as one line
  EventId expected = 0;
  for (EventId id : ids) {
    if (id - expected > kListedGap) {
      out.push_back({expected, "id " + std::to_string(expected) + " to " + std::to_string(id - 1) +
                                   ": missing"});
    } else {
      for (EventId gap = expected; gap < id; ++gap) out.push_back({gap, id_text(gap) + "missing"});
    }
    expected = id + 1;
  }
}

// The stored digests of a graph's records, ascending by id, side by side with the ids.
class StoredDigests {
 public:
  StoredDigests(std::span<const EventId> ids, std::span<const Digest> digests)
      : ids_(ids), digests_(digests) {
    column_.reserve(digests.size());
    for (const Digest& digest : digests) column_.append(digest);
  }

  // How many records have an id below `bound`: the digests of those ids come first.
  std::size_t count_below(EventId bound) const {
    return static_cast<std::size_t>(std::lower_bound(ids_.begin(), ids_.end(), bound) -
                                    ids_.begin());
  }
  // The digest of the record with that id, or null.
  const Digest* find(EventId id) const {
    auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
    if (it == ids_.end() || *it != id) return nullptr;
    return &digests_[static_cast<std::size_t>(it - ids_.begin())];
  }

  // The digest the store computed for the record if its fields are as the line gives them:
  // the records before it are those with lower ids.
  Digest digest_of(const GraphLine& record) {
    const std::size_t run = count_below(std::min(record.inputs_run, record.id));
    return detail::record_digest(
        prefix_, record.id, record.version, record.timestamp_ms, record.payload, record.inputs,
        column_, run,
        [&](EventId input) -> const Digest* { return input < record.id ? find(input) : nullptr; });
  }

 private:
  std::span<const EventId> ids_;
  std::span<const Digest> digests_;
  DigestColumn column_;  // the same digests, hashed reusing the work of earlier records
  std::vector<std::uint8_t> prefix_;
};

}  // namespace

VerifyReport GraphVerifier::finish(const VerifyProgress& progress) const {
  const std::vector<NumberedLine>& lines = lines_;
  VerifyReport report;
  report.records = lines.size();
  find_misplaced(lines, report.problems);

  // Records in id order; of two records with one id the first in the file counts.
  std::vector<std::size_t> order(lines.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return lines[a].record.id < lines[b].record.id;
  });
  std::vector<EventId> ids;
  std::vector<Digest> digests;
  std::vector<const GraphLine*> records;
  for (std::size_t index : order) {
    const GraphLine& record = lines[index].record;
    if (!ids.empty() && ids.back() == record.id) {
      report.problems.push_back({record.id, id_text(record.id) + "appears again on line " +
                                                std::to_string(lines[index].line)});
      continue;
    }
    ids.push_back(record.id);
    digests.push_back(record.integrity);
    records.push_back(&record);
  }
  find_missing(ids, report.problems);

  // The smallest id that is absent, for naming the cause of a failing dependent.
  std::optional<EventId> smallest_absent;
  for (EventId expected = 0; EventId id : ids) {
    if (id != expected) {
      smallest_absent = expected;
      break;
    }
    expected = id + 1;
  }

  StoredDigests stored(ids, digests);
  std::unordered_set<EventId> failed;
  std::optional<EventId> smallest_failed;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const GraphLine& record = *records[i];
    if (progress && (i + 1) % kProgressEvery == 0) progress(i + 1, records.size());
    if (stored.digest_of(record) == record.integrity) continue;

    // Name an input whose own digest cannot be trusted, if there is one: a record that
    // derives from it fails whatever its own fields say.
    const EventId run_end = std::min(record.inputs_run, record.id);
    std::optional<std::string> cause;
    if (smallest_absent && *smallest_absent < run_end)
      cause = "id " + std::to_string(*smallest_absent) + ", which is missing";
    else if (smallest_failed && *smallest_failed < run_end)
      cause = "id " + std::to_string(*smallest_failed) + ", which does not verify";
    for (EventId input : record.inputs) {
      if (cause || input >= record.id) break;
      if (failed.contains(input))
        cause = "id " + std::to_string(input) + ", which does not verify";
      else if (!stored.find(input) && !ids.empty() && input < ids.back())
        cause = "id " + std::to_string(input) + ", which is missing";
    }
    report.problems.push_back(
        {record.id,
         id_text(record.id) + (cause ? "integrity digest does not match; it derives from " + *cause
                                     : "integrity digest does not match its fields and inputs")});
    failed.insert(record.id);
    if (!smallest_failed) smallest_failed = record.id;
  }
  if (progress && records.size() % kProgressEvery != 0 && records.size() > kProgressEvery)
    progress(records.size(), records.size());

  std::stable_sort(report.problems.begin(), report.problems.end(),
                   [](const VerifyProblem& a, const VerifyProblem& b) { return a.id < b.id; });
  return report;
}

std::variant<VerifyReport, MalformedLine> verify_graph(std::istream& in,
                                                       const VerifyProgress& progress) {
  TextPool texts;  // the texts of every line, held once while they are checked
  GraphReader reader(in, texts);
  GraphVerifier verifier;
  while (std::optional<NumberedLine> line = reader.next()) verifier.add(std::move(*line));
  if (reader.fault()) return *reader.fault();
  return verifier.finish(progress);
}

}  // namespace mobrel
