/*
 * Verifies a graph export: each line is parsed into a numbered record, ids are checked for order,
 * repeats and gaps, and each record's integrity digest is recomputed from its fields and the
 * stored digests of earlier records. Records are put in id order by a stable sort, so the first
 * occurrence of a repeated id is the one kept. The kept ids and digests, side by side, back a
 * StoredDigests whose lookups rely on that ascending order. A mismatch is reported with a likely
 * cause, a missing or failing earlier input, and all problems are sorted by id at the end.
 */
#include "cli/graph/graph_verify.h"

#include <blake3.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <unordered_set>

namespace mobrel::cli {
namespace {

// Progress is reported after each multiple of this count of checked records, and once more at the
// end when the total exceeds it without being a multiple of it.
constexpr std::size_t kProgressEvery = 10000;

// A parsed record with its line number in the file, counted from 1, kept for the messages.
struct NumberedLine {
  GraphLine record;
  std::size_t line = 0;
};

std::string id_text(EventId id) { return "id " + std::to_string(id) + ": "; }

// Records whose id is not above every earlier id and below every later one (in file
// order) were moved. Repeated ids are reported on their own and left out here.
void find_misplaced(const std::vector<NumberedLine>& lines, std::vector<VerifyProblem>& out) {
  const std::size_t n = lines.size();
  std::vector<bool> repeat(n, false);
  std::unordered_set<EventId> seen;
  // repeat[i] is true for every occurrence of an id after its first in file order; only first
  // occurrences take part in the order check.
  for (std::size_t i = 0; i < n; ++i) repeat[i] = !seen.insert(lines[i].record.id).second;

  // suffix_min[i] is the smallest non-repeated id at positions i to n-1, and the extra slot at n
  // holds the maximum so the last record has nothing after it. Example: ids 0, 3, 1 give
  // suffix_min 0, 1, 1, max.
  std::vector<EventId> suffix_min(n + 1, std::numeric_limits<EventId>::max());
  for (std::size_t i = n; i-- > 0;)
    suffix_min[i] = repeat[i] ? suffix_min[i + 1] : std::min(suffix_min[i + 1], lines[i].record.id);
  std::optional<EventId> prefix_max;
  for (std::size_t i = 0; i < n; ++i) {
    if (repeat[i]) continue;
    const EventId id = lines[i].record.id;
    // Continuing the example, 3 is flagged because 1 follows it and 1 because 3 precedes it, so
    // both records of a swapped pair are reported.
    const bool after_larger = prefix_max && *prefix_max > id;
    const bool before_smaller = suffix_min[i + 1] < id;
    if (after_larger || before_smaller)
      out.push_back({id, id_text(id) + "out of order (line " + std::to_string(lines[i].line) +
                             ")"});
    prefix_max = prefix_max ? std::max(*prefix_max, id) : id;
  }
}

// Ids between the smallest possible id 0 and the largest present one that have no record.
void find_missing(const std::vector<EventId>& ids, std::vector<VerifyProblem>& out) {
  // Example: ids 0 and 20 leave expected at 1, and 20 - 1 = 19 exceeds 16, giving the single line
  // "id 1 to 19: missing"; ids 0 and 5 give four lines, for ids 1 to 4.
  constexpr EventId kListedGap = 16;  // longer gaps (a hostile id far beyond the rest) as one line
  EventId expected = 0;
  for (EventId id : ids) {
    // Relies on ids being ascending and distinct, as verify_graph passes them, so id is never
    // below expected and the subtraction cannot wrap.
    if (id - expected > kListedGap) {
      out.push_back({expected, "id " + std::to_string(expected) + " to " + std::to_string(id - 1) +
                                   ": missing"});
    } else {
      for (EventId gap = expected; gap < id; ++gap) out.push_back({gap, id_text(gap) + "missing"});
    }
    expected = id + 1;
  }
}

}  // namespace

// The digests are copied into the column, but ids and digests are only viewed through spans, so
// the vectors behind them must outlive this object.
StoredDigests::StoredDigests(std::span<const EventId> ids, std::span<const Digest> digests)
    : ids_(ids), digests_(digests) {
  column_.reserve(digests.size());
  for (const Digest& digest : digests) column_.append(digest);
}

std::span<const Digest> StoredDigests::below(EventId bound) const {
  // The position of the first id not below bound equals the count of ids below it: ids 0, 1, 4
  // with bound 3 give the first two digests.
  auto end = std::lower_bound(ids_.begin(), ids_.end(), bound);
  return digests_.first(static_cast<std::size_t>(end - ids_.begin()));
}

const Digest* StoredDigests::find(EventId id) const {
  auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
  if (it == ids_.end() || *it != id) return nullptr;
  return &digests_[static_cast<std::size_t>(it - ids_.begin())];
}

Digest StoredDigests::hash_below(std::span<const std::uint8_t> prefix, EventId bound) {
  // The column receives only the count of leading digests that below(bound) would return, not the
  // digests themselves.
  return column_.hash(prefix, below(bound).size());
}

Digest recompute_integrity(const GraphLine& record, StoredDigests& stored) {
  std::vector<std::uint8_t> prefix;
  append_integrity_prefix(prefix, record.id, record.version, record.timestamp_ms,
                          record.payload);
  // Inputs recorded later than the record did not exist when it was stored.
  const EventId run_end = std::min(record.inputs_run, record.id);
  // With no listed input before the record, the digest is the prefix plus the run alone and the
  // column's reusing hash serves it; otherwise the run is hashed here and the earlier listed
  // inputs are appended in input order.
  const bool listed_before = std::any_of(record.inputs.begin(), record.inputs.end(),
                                         [&](EventId input) { return input < record.id; });
  if (!listed_before) return stored.hash_below(prefix, run_end);

  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, prefix.data(), prefix.size());
  std::span<const Digest> run = stored.below(run_end);
  blake3_hasher_update(&hasher, run.data(), run.size_bytes());
  // Listed inputs at or above the record's id, or with no stored record, add nothing to the hash.
  for (EventId input : record.inputs)
    if (input < record.id)
      if (const Digest* digest = stored.find(input))
        blake3_hasher_update(&hasher, digest->data(), digest->size());
  Digest out;
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

std::variant<VerifyReport, MalformedLine> verify_graph(std::istream& in,
                                                       const VerifyProgress& progress) {
  std::vector<NumberedLine> lines;
  TextPool texts;  // the texts of every line, held once while they are checked
  std::string text;
  for (std::size_t number = 1; std::getline(in, text); ++number) {
    auto parsed = parse_graph_line(text, texts);
    // Reading stops at the first malformed line, which is returned with its number; no check runs
    // on the lines before it either.
    if (auto* error = std::get_if<std::string>(&parsed)) return MalformedLine{number, *error};
    lines.push_back({std::move(std::get<GraphLine>(parsed)), number});
  }

  VerifyReport report;
  report.records = lines.size();
  // Order is judged on file positions, before the records are sorted by id below.
  find_misplaced(lines, report.problems);

  // Records in id order; of two records with one id the first in the file counts.
  std::vector<std::size_t> order(lines.size());
  std::iota(order.begin(), order.end(), 0);
  // A stable sort keeps records with equal ids in file order, which is what makes the first one in
  // the file the kept one.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return lines[a].record.id < lines[b].record.id;
  });
  std::vector<EventId> ids;
  std::vector<Digest> digests;
  std::vector<const GraphLine*> records;
  for (std::size_t index : order) {
    const GraphLine& record = lines[index].record;
    // In ascending order a repeat always sits right after the kept record; repeats are reported
    // and left out of the digest tables.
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
  // Walks the ascending ids until one skips a value: ids 0, 1, 3 give 2, ids starting at 1 give 0,
  // and ids 0, 1 or no ids give nothing.
  for (EventId expected = 0; EventId id : ids) {
    if (id != expected) {
      smallest_absent = expected;
      break;
    }
    expected = id + 1;
  }

  // stored holds views of ids and digests, so both must stay unchanged while it is used.
  StoredDigests stored(ids, digests);
  std::unordered_set<EventId> failed;
  std::optional<EventId> smallest_failed;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const GraphLine& record = *records[i];
    // Progress counts records in id order after repeats were removed, so the total may be below
    // report.records.
    if (progress && (i + 1) % kProgressEvery == 0) progress(i + 1, records.size());
    // Checking in ascending id order means failed and smallest_failed hold only earlier records
    // when a later one looks for a cause.
    if (recompute_integrity(record, stored) == record.integrity) continue;

    // Name an input whose own digest cannot be trusted, if there is one: a record that
    // derives from it fails whatever its own fields say.
    const EventId run_end = std::min(record.inputs_run, record.id);
    std::optional<std::string> cause;
    // The run covers every id below run_end, so any missing or failing id under it is a cause; a
    // missing id is named before a failing one.
    if (smallest_absent && *smallest_absent < run_end)
      cause = "id " + std::to_string(*smallest_absent) + ", which is missing";
    else if (smallest_failed && *smallest_failed < run_end)
      cause = "id " + std::to_string(*smallest_failed) + ", which does not verify";
    // Otherwise the first earlier listed input that failed, or that is absent while below the
    // largest present id, is named.
    for (EventId input : record.inputs) {
      if (cause || input >= record.id) break;
      if (failed.contains(input))
        cause = "id " + std::to_string(input) + ", which does not verify";
      else if (!stored.find(input) && !ids.empty() && input < ids.back())
        cause = "id " + std::to_string(input) + ", which is missing";
    }
    report.problems.push_back(
        {record.id, id_text(record.id) +
                        (cause ? "integrity digest does not match; it derives from " + *cause
                               : "integrity digest does not match its fields and inputs")});
    failed.insert(record.id);
    // Set once, at the first failure; since records go in ascending id order, it stays the
    // smallest failing id.
    if (!smallest_failed) smallest_failed = record.id;
  }
  // A final call for the total, unless the loop's last call already reported it or the total never
  // reached the interval.
  if (progress && records.size() % kProgressEvery != 0 && records.size() > kProgressEvery)
    progress(records.size(), records.size());

  // The stable sort keeps problems of one id in the order the passes found them: misplacement,
  // then repeats, then gaps, then digests.
  std::stable_sort(report.problems.begin(), report.problems.end(),
                   [](const VerifyProblem& a, const VerifyProblem& b) { return a.id < b.id; });
  return report;
}

}  // namespace mobrel::cli
