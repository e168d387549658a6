#include "mobrel/trace/trace_index.h"

#include <algorithm>

#include "graph/child_index.h"

namespace mobrel {

TraceIndex::LabelId TraceIndex::intern(std::string_view label) {
  if (const LabelId* known = lookup(label)) return *known;
  const auto id = static_cast<LabelId>(texts_.size());
  texts_.emplace_back(label);
  ids_.emplace(texts_.back(), id);
  lowest_carrier_.push_back(kNoCarrier);
  return id;
}

const TraceIndex::LabelId* TraceIndex::lookup(std::string_view label) const {
  auto it = ids_.find(label);
  return it == ids_.end() ? nullptr : &it->second;
}

std::uint64_t TraceIndex::reach(EventId id) const { return id < reach_.size() ? reach_[id] : 0; }

bool TraceIndex::stored_contains(EventId id, LabelId label) const {
  auto it = stored_.find(id);
  return it != stored_.end() && std::binary_search(it->second.begin(), it->second.end(), label);
}

bool TraceIndex::holds(EventId id, LabelId label) const {
  return lowest_carrier_[label] < reach(id) || stored_contains(id, label);
}

bool TraceIndex::store_label(EventId id, LabelId label) {
  if (holds(id, label)) return false;
  std::vector<LabelId>& labels = stored_[id];
  labels.insert(std::lower_bound(labels.begin(), labels.end(), label), label);
  pending_.insert(id);
  return true;
}

std::vector<TraceIndex::LabelId> TraceIndex::sorted_labels(EventId id) const {
  std::vector<LabelId> labels;
  if (auto it = stored_.find(id); it != stored_.end()) labels = it->second;
  const std::uint64_t run = reach(id);
  for (auto it = by_carrier_.begin(); it != by_carrier_.end() && it->first < run; ++it)
    labels.insert(labels.end(), it->second.begin(), it->second.end());
  std::sort(labels.begin(), labels.end(),
            [&](LabelId a, LabelId b) { return texts_[a] < texts_[b]; });
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  return labels;
}

bool TraceIndex::set(EventId id, const LabelSet& labels) {
  const bool changed = !has_labels(id) || trace_set(id) != labels;
  std::vector<LabelId> ids;
  for (const std::string& label : labels) ids.push_back(intern(label));
  std::sort(ids.begin(), ids.end());
  if (ids.empty()) {
    stored_.erase(id);
  } else {
    stored_[id] = std::move(ids);
    pending_.insert(id);
  }
  return changed;
}

bool TraceIndex::merge_into(EventId id, const LabelSet& labels) {
  bool grew = false;
  for (const std::string& label : labels) grew |= store_label(id, intern(label));
  return grew;
}

LabelSet TraceIndex::trace_set(EventId id) const {
  LabelSet out;
  for (LabelId label : sorted_labels(id)) out.emplace(texts_[label]);
  return out;
}

bool TraceIndex::has_labels(EventId id) const {
  return stored_.contains(id) || (!by_carrier_.empty() && by_carrier_.begin()->first < reach(id));
}

bool TraceIndex::is_traced_to(EventId id, std::string_view label) const {
  const LabelId* known = lookup(label);
  return known && holds(id, *known);
}

void TraceIndex::lower_carrier(LabelId label, EventId carrier) {
  EventId& lowest = lowest_carrier_[label];
  if (carrier >= lowest) return;
  if (lowest != kNoCarrier) {
    auto bucket = by_carrier_.find(lowest);
    std::erase(bucket->second, label);
    if (bucket->second.empty()) by_carrier_.erase(bucket);
  }
  lowest = carrier;
  by_carrier_[carrier].push_back(label);
}

void TraceIndex::settle_reachers() {
  // An event that inherits a run reaching past its own id carries every label whose lowest
  // carrier lies in between, so it is the lower carrier of those. Taking the reachers from
  // the highest id down, one pass settles all of them: a lowered label only moves further
  // down, where the reachers still to come look for it.
  for (auto reacher = reachers_.rbegin(); reacher != reachers_.rend(); ++reacher) {
    const EventId id = reacher->first;
    auto from = by_carrier_.upper_bound(id);
    auto to = by_carrier_.lower_bound(reacher->second);
    if (from == to) continue;
    std::vector<LabelId> moved;
    for (auto it = from; it != to; ++it)
      moved.insert(moved.end(), it->second.begin(), it->second.end());
    by_carrier_.erase(from, to);
    std::vector<LabelId>& bucket = by_carrier_[id];
    bucket.insert(bucket.end(), moved.begin(), moved.end());
    for (LabelId label : moved) lowest_carrier_[label] = id;
  }
}

bool TraceIndex::raise_reach(EventId id, std::uint64_t run, bool report) {
  const std::uint64_t before = reach(id);
  if (run <= before) return false;
  if (reach_.size() <= id) reach_.resize(id + 1, 0);
  reach_[id] = run;
  bool grew = false;
  if (report) {
    for (auto it = by_carrier_.lower_bound(before); it != by_carrier_.end() && it->first < run;
         ++it)
      for (LabelId label : it->second) grew |= !stored_contains(id, label);
  }
  if (run > id) {
    reachers_[id] = run;
    settle_reachers();
  }
  return grew;
}

void TraceIndex::enter(EventId id) {
  pending_.erase(id);
  if (auto it = stored_.find(id); it != stored_.end())
    for (LabelId label : it->second) lower_carrier(label, id);
  if (!reachers_.empty()) settle_reachers();
}

void TraceIndex::enter_pending_below(std::uint64_t run) {
  while (!pending_.empty() && *pending_.begin() < run) enter(*pending_.begin());
}

void TraceIndex::catch_up(const EventStore& store) {
  // Every record inherits at least through its own leading run and through what its listed
  // inputs inherit through, as pulling it would find.
  for (; synced_ < store.size(); ++synced_) {
    const std::uint64_t run = inherited_run(synced_, store);
    // The common record has no listed children yet: no work list is needed for it.
    if (!store.children().has_listed_children(synced_)) {
      raise_reach(synced_, run, false);
      continue;
    }
    std::vector<std::pair<EventId, std::uint64_t>> work{{synced_, run}};
    while (!work.empty()) {
      const EventId id = work.back().first;
      const std::uint64_t reached = work.back().second;
      work.pop_back();
      if (reached <= reach(id)) continue;
      raise_reach(id, reached, false);
      store.children().for_each_listed_child(
          id, [&](EventId child) { work.emplace_back(child, reached); });
    }
  }
}

std::uint64_t TraceIndex::inherited_run(EventId id, const EventStore& store) const {
  const EventRecord* record = store.find(id);
  return record == nullptr ? 0 : inherited_run(*record);
}

std::uint64_t TraceIndex::inherited_run(const EventRecord& record) const {
  std::uint64_t run = record.inputs.leading_run();
  for (EventId parent : record.inputs.after_run()) run = std::max(run, reach(parent));
  return run;
}

void TraceIndex::pull_from_parents(EventId id, const EventStore& store) {
  catch_up(store);
  // Without a record nothing is inherited: the run is empty and no input is listed.
  const EventRecord* record = store.find(id);
  if (record == nullptr) return;
  const std::uint64_t run = inherited_run(*record);
  enter_pending_below(run);
  raise_reach(id, run, false);
  for (EventId parent : record->inputs.after_run())
    if (auto it = stored_.find(parent); it != stored_.end() && parent != id)
      for (LabelId label : std::vector<LabelId>(it->second)) store_label(id, label);
}

void TraceIndex::push_to_dependents(EventId id, const EventStore& store) {
  // Events below a reached run inherit through the lowest carriers, which entering an event
  // keeps exact; only explicitly listed children need their labels handed over. Labels and
  // runs only grow, so this ends on cyclic graphs too.
  if (!store.children().has_listed_children(id)) {
    enter(id);  // nothing to hand on: no work list is needed
    return;
  }
  std::vector<EventId> work{id};
  while (!work.empty()) {
    const EventId current = work.back();
    work.pop_back();
    enter(current);
    const std::uint64_t run = reach(current);
    auto stored = stored_.find(current);
    std::vector<LabelId> labels;
    if (stored != stored_.end()) labels = stored->second;
    store.children().for_each_listed_child(current, [&](EventId child) {
      bool grew = raise_reach(child, run, true);
      for (LabelId label : labels) grew |= store_label(child, label);
      if (grew) work.push_back(child);
    });
  }
}

void TraceIndex::propagate_from(EventId id, const EventStore& store) {
  // Only this entry point needs to know whether the pull changed anything; counting is
  // linear in the event's labels.
  const std::size_t before = sorted_labels(id).size();
  pull_from_parents(id, store);
  if (sorted_labels(id).size() > before) push_to_dependents(id, store);
}

void TraceIndex::settle(EventId id, const EventStore& store) {
  pull_from_parents(id, store);
  push_to_dependents(id, store);
}

bool TraceIndex::Renderer::append(EventId id, std::string_view separator, std::string& out) {
  // Events that store nothing and whose runs take in the same lowest carriers carry the
  // same labels.
  const bool inherits_only = !trace_.stored_.contains(id);
  const auto bound = trace_.by_carrier_.lower_bound(trace_.reach(id));
  if (inherits_only && valid_ && bound == bound_) {
    if (!labelled_) return false;
    out += text_;
    return true;
  }
  std::string text;
  bool first = true;
  trace_.for_each_label(id, [&](std::string_view label) {
    if (!first) text += separator;
    first = false;
    text += label;
  });
  if (inherits_only) {
    valid_ = true;
    bound_ = bound;
    labelled_ = !first;
    text_ = text;
  }
  if (first) return false;
  out += text;
  return true;
}

}  // namespace mobrel
