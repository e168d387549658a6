// Trace labels per event, carried along data-flow edges.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mobrel/graph/event_store.h"

namespace mobrel {

// A set of trace labels, compared byte for byte. Its iteration order carries no meaning.
using LabelSet = std::set<std::string, std::less<>>;

// Labels are held once per index as small numbers; events hold only what they cannot
// inherit. An event whose inputs start with the run 0..r-1 of ids carries every label that
// some id below r carries, which is the same as saying: every label whose lowest carrier
// lies below r. The index keeps that lowest carrier per label, so such an event stores
// nothing but the run length it inherits through (its own run, or a longer one reached
// through explicitly listed inputs). Labels that arrive through listed inputs, and the
// event's own, are stored with the event.
class TraceIndex {
 public:
  using LabelId = std::uint32_t;

  // Replaces the event's stored labels; an empty set removes them. Returns whether its
  // labels changed (an event that had none always counts as changed). Labels the event
  // inherits through a run stay.
  bool set(EventId id, const LabelSet& labels);

  // Adds labels to the event; returns whether its labels grew.
  bool merge_into(EventId id, const LabelSet& labels);

  // The event's labels; empty when it has none.
  LabelSet trace_set(EventId id) const;

  // Whether the event carries any label.
  bool has_labels(EventId id) const;

  // Calls `visit(std::string_view)` once per label of the event, in ascending byte order.
  template <typename Visit>
  void for_each_label(EventId id, Visit&& visit) const {
    for (LabelId label : sorted_labels(id)) visit(std::string_view(texts_[label]));
  }

  bool is_traced_to(EventId id, std::string_view label) const;

  // Recomputes the event's labels as its own together with those of its data-flow
  // parents and, when that changed them, carries the change on to its dependents.
  // Terminates on cyclic graphs and uses a work list, never deep recursion.
  void propagate_from(EventId id, const EventStore& store);

  // Pulls the parents' labels into the event, then carries its whole set on to every
  // event already derived from it, directly or indirectly. Used after an event gains
  // labels of its own, so that nothing derived from it is left without them.
  void settle(EventId id, const EventStore& store);

  // Renders an event's labels into `out` joined by `separator`, ascending, reusing the text
  // of the previous call while the labels are the same. For long listings such as a
  // causal chain, where most events inherit the same labels.
  class Renderer {
   public:
    explicit Renderer(const TraceIndex& trace) : trace_(trace) {}
    // Returns false, writing nothing, when the event has no labels.
    bool append(EventId id, std::string_view separator, std::string& out);

   private:
    const TraceIndex& trace_;
    bool valid_ = false;
    bool labelled_ = false;
    std::map<EventId, std::vector<LabelId>>::const_iterator bound_;
    std::string text_;
  };

 private:
  static constexpr EventId kNoCarrier = ~EventId{0};

  LabelId intern(std::string_view label);
  const LabelId* lookup(std::string_view label) const;
  bool stored_contains(EventId id, LabelId label) const;
  bool holds(EventId id, LabelId label) const;
  // The run length through which `id` inherits; 0 when it inherits none.
  std::uint64_t reach(EventId id) const;
  std::vector<LabelId> sorted_labels(EventId id) const;
  // Adds to the stored labels; returns whether they grew.
  bool store_label(EventId id, LabelId label);

  // The run of ids whose labels `id` inherits: its own leading run, or further where a
  // listed input reaches further; 0 without a record.
  std::uint64_t inherited_run(EventId id, const EventStore& store) const;
  std::uint64_t inherited_run(const EventRecord& record) const;
  // Pulls the parents' labels into `id`.
  void pull_from_parents(EventId id, const EventStore& store);
  // Raises the run length `id` inherits through; returns whether that brought labels it
  // did not hold, when `report` is set.
  bool raise_reach(EventId id, std::uint64_t reach, bool report);
  // Makes the lowest carriers account for the labels of `id`.
  void enter(EventId id);
  void lower_carrier(LabelId label, EventId carrier);
  // Lowers carriers through events that inherit a run reaching past their own id.
  void settle_reachers();
  // Hands each grown event's labels on to its dependents until nothing grows.
  void push_to_dependents(EventId id, const EventStore& store);
  // Gives records that were never pulled the run they inherit through.
  void catch_up(const EventStore& store);
  // Enters the events whose stored labels were never handed on, if they lie below `run`.
  void enter_pending_below(std::uint64_t run);

  std::deque<std::string> texts_;                             // label id to text
  std::unordered_map<std::string_view, LabelId> ids_;         // text to label id
  std::unordered_map<EventId, std::vector<LabelId>> stored_;  // sorted, never empty
  std::vector<std::uint64_t> reach_;                          // by id, for recorded ids; 0 beyond
  std::vector<EventId> lowest_carrier_;                       // per label
  std::map<EventId, std::vector<LabelId>> by_carrier_;        // lowest carrier to labels
  std::map<EventId, std::uint64_t> reachers_;                 // events whose reach exceeds their id
  std::set<EventId> pending_;                                 // stored labels not yet entered
  EventId synced_ = 0;                                        // records below this have their runs
};

}  // namespace mobrel
