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
      if (ordered_runs_.empty() || ordered_runs_.back().first <= run)
        ordered_runs_.emplace_back(run, record.id);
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
    auto first = std::upper_bound(ordered_runs_.begin(), ordered_runs_.end(), id,
                                  [](EventId value, const auto& entry) { return value < entry.first; });
    for (auto it = first; it != ordered_runs_.end(); ++it) visit(it->second);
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
  std::vector<std::pair<EventId, EventId>> ordered_runs_;  // (run, child), ascending runs
  std::multimap<EventId, EventId> unordered_runs_;
  std::unordered_map<EventId, std::vector<EventId>> listed_children_;
};

}  // namespace mobrel::detail
