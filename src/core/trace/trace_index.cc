/*
 * Tracks which labels each event holds: a label is held either because it is stored for that event
 * or because the event's run reaches past the lowest event that carries it. Label texts are
 * interned to small ids. LowestCarriers keeps each label's lowest accounted carrier and buckets
 * labels by that carrier. InheritedRuns keeps each event's run and records separately the runs
 * that reach beyond the event itself. propagate first pulls runs and stored labels from an event's
 * parents, then pushes them down listed children; stored labels only reach carriers_ once
 * account_for runs, and each raised forward run re-lowers carriers so inherited membership stays
 * exact.
 */
#include "mobrel/trace/trace_index.h"

#include <algorithm>

#include "graph/child_index.h"
#include "mobrel/json/json_writer.h"

namespace mobrel {

// Returns the existing id for a known text; a new text gets the next id, equal to its position in
// texts_, and added tells the caller to size its per-label state for it.
TraceIndex::LabelId TraceIndex::LabelNames::intern(std::string_view text, bool& added) {
  added = false;
  if (const LabelId* known = find(text)) return *known;
  const auto id = static_cast<LabelId>(texts_.size());
  texts_.emplace_back(text);
  ids_.emplace(texts_.back(), id);
  added = true;
  return id;
}

const TraceIndex::LabelId* TraceIndex::LabelNames::find(std::string_view text) const {
  auto it = ids_.find(text);
  return it == ids_.end() ? nullptr : &it->second;
}

// Moves a label's lowest carrier down to carrier, or does nothing when carrier is not below it.
// The label first leaves its old bucket, which is dropped once empty, so buckets() never holds an
// empty entry; has_labels relies on that.
void TraceIndex::LowestCarriers::lower(LabelId label, EventId carrier) {
  EventId& lowest = lowest_[label];
  if (carrier >= lowest) return;
  if (lowest != kNone) {
    auto bucket = by_carrier_.find(lowest);
    std::erase(bucket->second, label);
    if (bucket->second.empty()) by_carrier_.erase(bucket);
  }
  lowest = carrier;
  by_carrier_[carrier].push_back(label);
}

// Every label whose lowest carrier lies strictly above id and below end becomes carried by id,
// because an event whose run reaches end inherits it. For example id 2 and end 6 merge buckets 3,
// 4 and 5 into bucket 2.
void TraceIndex::LowestCarriers::lower_into(EventId id, std::uint64_t end) {
  auto from = by_carrier_.upper_bound(id);
  auto to = by_carrier_.lower_bound(end);
  if (from == to) return;
  std::vector<LabelId> moved;
  for (auto it = from; it != to; ++it)
    moved.insert(moved.end(), it->second.begin(), it->second.end());
  by_carrier_.erase(from, to);
  std::vector<LabelId>& bucket = by_carrier_[id];
  bucket.insert(bucket.end(), moved.begin(), moved.end());
  for (LabelId label : moved) lowest_[label] = id;
}

// Returns true only when the run grew and reaches past id itself (run > id); only such runs go
// into forward_ and need carriers lowered into them.
bool TraceIndex::InheritedRuns::raise(EventId id, std::uint64_t run) {
  if (run <= of(id)) return false;
  if (runs_.size() <= id) runs_.resize(id + 1, 0);
  runs_[id] = run;
  if (run <= id) return false;
  forward_[id] = run;
  return true;
}

TraceIndex::LabelId TraceIndex::intern(std::string_view label) {
  bool added = false;
  const LabelId id = names_.intern(label, added);
  // Only a label seen for the first time grows the carrier table, so it grows once per label.
  if (added) carriers_.add_label();
  return id;
}

bool TraceIndex::stored_contains(EventId id, LabelId label) const {
  auto it = stored_.find(id);
  return it != stored_.end() && std::binary_search(it->second.begin(), it->second.end(), label);
}

// A label is inherited when its lowest carrier lies below the event's run; otherwise it must be
// stored for the event.
bool TraceIndex::holds(EventId id, LabelId label) const {
  return carriers_.of(label) < runs_.of(id) || stored_contains(id, label);
}

bool TraceIndex::store_label(EventId id, LabelId label) {
  // Stored lists stay sorted by id for stored_contains and hold only labels not already held; the
  // event stays unaccounted until account_for feeds them into carriers_.
  if (holds(id, label)) return false;
  std::vector<LabelId>& labels = stored_[id];
  labels.insert(std::lower_bound(labels.begin(), labels.end(), label), label);
  unaccounted_.insert(id);
  return true;
}

std::vector<TraceIndex::LabelId> TraceIndex::sorted_labels(EventId id) const {
  std::vector<LabelId> labels;
  if (auto it = stored_.find(id); it != stored_.end()) labels = it->second;
  const std::uint64_t run = runs_.of(id);
  const LowestCarriers::Buckets& buckets = carriers_.buckets();
  for (auto it = buckets.begin(); it != buckets.end() && it->first < run; ++it)
    labels.insert(labels.end(), it->second.begin(), it->second.end());
  std::sort(labels.begin(), labels.end(),
            [&](LabelId a, LabelId b) { return names_.text(a) < names_.text(b); });
  // Each text has one id, so after sorting by text equal ids sit together; duplicates come from a
  // stored label that a later run also brings in.
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  return labels;
}

bool TraceIndex::merge_into(EventId id, const LabelSet& labels) {
  bool grew = false;
  for (const std::string& label : labels) grew |= store_label(id, intern(label));
  return grew;
}

LabelSet TraceIndex::trace_set(EventId id) const {
  LabelSet out;
  for (LabelId label : sorted_labels(id)) out.emplace(names_.text(label));
  return out;
}

bool TraceIndex::has_labels(EventId id) const {
  const LowestCarriers::Buckets& buckets = carriers_.buckets();
  // Buckets are ordered by carrier and never empty, so the lowest bucket alone decides whether
  // anything is inherited.
  return stored_.contains(id) || (!buckets.empty() && buckets.begin()->first < runs_.of(id));
}

bool TraceIndex::is_traced_to(EventId id, std::string_view label) const {
  // find does not intern, so a query for an unknown label answers false without growing the table.
  const LabelId* known = names_.find(label);
  return known && holds(id, *known);
}

void TraceIndex::lower_carriers_into_forward_runs() {
  // Taking the events from the highest id down, one pass settles all of them: a lowered label
  // only moves further down, where the events still to come look for it.
  const std::map<EventId, std::uint64_t>& forward = runs_.forward();
  for (auto it = forward.rbegin(); it != forward.rend(); ++it)
    carriers_.lower_into(it->first, it->second);
}

void TraceIndex::raise_run(EventId id, std::uint64_t run) {
  if (runs_.raise(id, run)) lower_carriers_into_forward_runs();
}

bool TraceIndex::run_brings_labels(EventId id, std::uint64_t run) const {
  const std::uint64_t before = runs_.of(id);
  // Only carriers from before up to run - 1 are newly inherited; for example before 3 and run 7
  // checks buckets 3 to 6.
  if (run <= before) return false;
  const LowestCarriers::Buckets& buckets = carriers_.buckets();
  for (auto it = buckets.lower_bound(before); it != buckets.end() && it->first < run; ++it)
    for (LabelId label : it->second)
      if (!stored_contains(id, label)) return true;
  return false;
}

// Feeds the event's stored labels into carriers_, then re-lowers into forward runs, since a new
// lowest carrier may lie inside a run that reaches past its event.
void TraceIndex::account_for(EventId id) {
  unaccounted_.erase(id);
  if (auto it = stored_.find(id); it != stored_.end())
    for (LabelId label : it->second) carriers_.lower(label, id);
  if (!runs_.forward().empty()) lower_carriers_into_forward_runs();
}

// Must run before a run is raised past these events, or holds would miss their stored labels; each
// step takes the first unaccounted event, which account_for removes, so the loop ends.
void TraceIndex::account_for_events_below(std::uint64_t run) {
  while (!unaccounted_.empty() && *unaccounted_.begin() < run) account_for(*unaccounted_.begin());
}

void TraceIndex::assign_runs_to_new_records(const EventStore& store) {
  // Every record inherits at least through its own leading run and through what its listed
  // inputs inherit through, as pulling it would find.
  for (; records_with_runs_ < store.size(); ++records_with_runs_) {
    const EventId id = records_with_runs_;
    const EventRecord* record = store.find(id);
    const std::uint64_t run = record == nullptr ? 0 : inherited_run(*record);
    // The common record has no listed children yet: no work list is needed for it.
    if (!store.children().has_listed_children(id)) {
      raise_run(id, run);
      continue;
    }
    std::vector<std::pair<EventId, std::uint64_t>> work{{id, run}};
    while (!work.empty()) {
      const EventId current = work.back().first;
      const std::uint64_t reached = work.back().second;
      work.pop_back();
      // Runs only grow, so a child already at reached is skipped, which also ends cycles among
      // listed children.
      if (reached <= runs_.of(current)) continue;
      raise_run(current, reached);
      store.children().for_each_listed_child(
          current, [&](EventId child) { work.emplace_back(child, reached); });
    }
  }
}

std::uint64_t TraceIndex::inherited_run(const EventRecord& record) const {
  // The larger of the leading run and the runs of the inputs after it; for example a leading run
  // of 5 and inputs with runs 3 and 8 give 8.
  std::uint64_t run = record.inputs.leading_run();
  for (EventId parent : record.inputs.after_run()) run = std::max(run, runs_.of(parent));
  return run;
}

void TraceIndex::pull_from_parents(EventId id, const EventStore& store) {
  // Runs of parents must be current before inherited_run reads them, and events below the run
  // accounted for before the run is raised.
  assign_runs_to_new_records(store);
  // Without a record nothing is inherited: the run is empty and no input is listed.
  const EventRecord* record = store.find(id);
  if (record == nullptr) return;
  const std::uint64_t run = inherited_run(*record);
  account_for_events_below(run);
  raise_run(id, run);
  // Stored labels of inputs are handed over one by one; each list is copied because store_label
  // writes into stored_, and an event listing itself is skipped.
  for (EventId parent : record->inputs.after_run())
    if (auto it = stored_.find(parent); it != stored_.end() && parent != id)
      for (LabelId label : std::vector<LabelId>(it->second)) store_label(id, label);
}

void TraceIndex::push_to_dependents(EventId id, const EventStore& store) {
  // Events below a reached run inherit through the lowest carriers, which accounting for an
  // event keeps exact; only explicitly listed children need their labels handed over. Labels
  // and runs only grow, so this ends on cyclic graphs too.
  if (!store.children().has_listed_children(id)) {
    account_for(id);  // nothing to hand on: no work list is needed
    return;
  }
  std::vector<EventId> work{id};
  while (!work.empty()) {
    const EventId current = work.back();
    work.pop_back();
    account_for(current);
    const std::uint64_t run = runs_.of(current);
    auto stored = stored_.find(current);
    std::vector<LabelId> labels;
    if (stored != stored_.end()) labels = stored->second;
    store.children().for_each_listed_child(current, [&](EventId child) {
      // Checked before raise_run, which would otherwise hide the labels the run brings; a child is
      // revisited only when it gained something.
      bool grew = run_brings_labels(child, run);
      raise_run(child, run);
      for (LabelId label : labels) grew |= store_label(child, label);
      if (grew) work.push_back(child);
    });
  }
}

void TraceIndex::propagate(EventId id, const EventStore& store) {
  pull_from_parents(id, store);
  push_to_dependents(id, store);
}

bool TraceIndex::Renderer::append(EventId id, std::string_view separator, std::string& out) {
  const std::string* text = render(id, separator);
  if (text == nullptr) return false;
  out += *text;
  return true;
}

std::optional<std::size_t> TraceIndex::Renderer::escaped_size(EventId id,
                                                              std::string_view separator) {
  const std::string* text = render(id, separator);
  if (text == nullptr) return std::nullopt;
  if (text != &text_) return json::escaped_size(*text);
  // The escaped size of the cached text is computed once and kept until text_ is replaced.
  if (!text_escaped_size_) text_escaped_size_ = json::escaped_size(text_);
  return text_escaped_size_;
}

// Returns the labels of id joined by separator, or nullptr when there are none. Text for an event
// with stored labels lives in scratch_ until the next call; for an inherit-only event it is cached
// in text_ together with its bucket bound.
const std::string* TraceIndex::Renderer::render(EventId id, std::string_view separator) {
  // Events that store nothing and whose runs take in the same lowest carriers carry the
  // same labels.
  const bool inherits_only = !trace_.stored_.contains(id);
  const auto bound = trace_.carriers_.buckets().lower_bound(trace_.runs_.of(id));
  // For example, with buckets only at carriers 1 and 6, events with runs 3 and 5 both get bound 6
  // and share one cached text.
  if (inherits_only && valid_ && bound == bound_) return labelled_ ? &text_ : nullptr;
  scratch_.clear();
  bool first = true;
  trace_.for_each_label(id, [&](std::string_view label) {
    if (!first) scratch_ += separator;
    first = false;
    scratch_ += label;
  });
  if (inherits_only) {
    valid_ = true;
    bound_ = bound;
    labelled_ = !first;
    text_.swap(scratch_);
    text_escaped_size_.reset();
    return labelled_ ? &text_ : nullptr;
  }
  return first ? nullptr : &scratch_;
}

}  // namespace mobrel
