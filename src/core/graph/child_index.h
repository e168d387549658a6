// The store's index from an event to the events that hold it among their inputs.
#pragma once

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mobrel/graph/event_record.h"

namespace mobrel::detail {

// A record whose inputs start with the run 0..r-1 is a child of every id below r: it is
// filed once, under r. Inputs after the run are filed under their own id.
class ChildIndex {
 public:
  void add(const EventRecord& record) {
    if (const EventId run = record.inputs.leading_run(); run > 0) {
      // Runs grow with the ids under the usual input mode, so they are appended in order;
      // a shorter run than the last goes to the map.
      if (ordered_runs_.empty() || ordered_runs_.back().last_run() <= run)
        append_run(run, record.id);
      else
        unordered_runs_.emplace(run, record.id);
    }
    for (EventId from : record.inputs.after_run()) listed_children_[from].push_back(record.id);
  }

  // Every child of `id`, once per edge, in no particular order.
  template <typename Visit>
  void for_each_child(EventId id, Visit&& visit) const {
    for_each_run_child(id, visit);
    for_each_listed_child(id, visit);
  }

  // The children that hold `id` inside the leading run 0..r-1 of their inputs (r > id).
  // Every record whose run covers an id covers all smaller ids too.
  template <typename Visit>
  void for_each_run_child(EventId id, Visit&& visit) const {
    auto first = std::upper_bound(
        ordered_runs_.begin(), ordered_runs_.end(), id,
        [](EventId value, const RunSegment& segment) { return value < segment.last_run(); });
    for (auto it = first; it != ordered_runs_.end(); ++it) {
      const std::uint64_t skip = id >= it->first_run ? id + 1 - it->first_run : 0;
      for (std::uint64_t k = skip; k < it->count; ++k) visit(it->first_child + k);
    }
    for (auto it = unordered_runs_.upper_bound(id); it != unordered_runs_.end(); ++it)
      visit(it->second);
  }

  // Whether some child names `id` after the leading run of its inputs.
  bool has_listed_children(EventId id) const { return listed_children_.contains(id); }

  // The children that name `id` after the leading run of their inputs.
  template <typename Visit>
  void for_each_listed_child(EventId id, Visit&& visit) const {
    if (auto listed = listed_children_.find(id); listed != listed_children_.end())
      for (EventId child : listed->second) visit(child);
  }

 private:
  // Children first_child + k, k < count, with runs first_run + k. Under the usual input
  // mode event n has the run n, so a whole session is one segment.
  struct RunSegment {
    EventId first_run;
    EventId first_child;
    std::uint64_t count;
    EventId last_run() const { return first_run + count - 1; }
  };

  void append_run(EventId run, EventId child) {
    if (!ordered_runs_.empty()) {
      RunSegment& last = ordered_runs_.back();
      if (run == last.first_run + last.count && child == last.first_child + last.count) {
        ++last.count;
        return;
      }
    }
    ordered_runs_.push_back({run, child, 1});
  }

  std::vector<RunSegment> ordered_runs_;  // ascending runs
  std::multimap<EventId, EventId> unordered_runs_;
  std::unordered_map<EventId, std::vector<EventId>> listed_children_;
};

}  // namespace mobrel::detail
