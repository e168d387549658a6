// Trace labels per event, carried along data-flow edges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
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
//
// Invariant, after each propagate(): every event carries its own labels together with those
// of all its ancestors, as a plain fixpoint over the data-flow edges computes them.
class TraceIndex {
 public:
  using LabelId = std::uint32_t;

  // Adds labels to the event; returns whether its labels grew. Call propagate() afterwards.
  bool merge_into(EventId id, const LabelSet& labels);

  // The event's labels; empty when it has none.
  LabelSet trace_set(EventId id) const;

  // Whether the event carries any label.
  bool has_labels(EventId id) const;

  // Calls `visit(std::string_view)` once per label of the event, in ascending byte order.
  template <typename Visit>
  void for_each_label(EventId id, Visit&& visit) const {
    for (LabelId label : sorted_labels(id)) visit(std::string_view(names_.text(label)));
  }

  bool is_traced_to(EventId id, std::string_view label) const;

  // Brings the index up to date after an event was recorded or gained labels of its own:
  // pulls its parents' labels into it, then carries its whole set on to every event already
  // derived from it, directly or indirectly (including events that named it before it was
  // recorded). Ends on cyclic graphs and uses a work list, never deep recursion.
  void propagate(EventId id, const EventStore& store);

  // Renders an event's labels into `out` joined by `separator`, ascending, reusing the text
  // of the previous call while the labels are the same. For long listings such as a
  // causal chain, where most events inherit the same labels.
  //
  // Invariant: while valid_, text_ is the rendering of every event that stores no labels and
  // whose run ends at the lowest-carrier bucket bound_ (labelled_: it is not empty).
  class Renderer {
   public:
    explicit Renderer(const TraceIndex& trace) : trace_(trace) {}
    // Returns false, writing nothing, when the event has no labels.
    bool append(EventId id, std::string_view separator, std::string& out);
    // What append would write, measured as the contents of a JSON string, without writing
    // it; nothing when the event has no labels.
    std::optional<std::size_t> escaped_size(EventId id, std::string_view separator);

   private:
    // The labels of `id` joined by `separator`: text_ when they are the cached inherited
    // ones, else scratch_; null when the event has none.
    const std::string* render(EventId id, std::string_view separator);

    const TraceIndex& trace_;
    bool valid_ = false;
    bool labelled_ = false;
    std::map<EventId, std::vector<LabelId>>::const_iterator bound_;
    std::string text_;
    std::optional<std::size_t> text_escaped_size_;  // of text_, once measured
    std::string scratch_;
  };

 private:
  // Label texts as small numbers. Invariant: ids_[texts_[i]] == i for every i, and ids_ has no
  // other entry; texts_ is a deque, so the views ids_ keys hold stay valid.
  class LabelNames {
   public:
    // The id of the text, adding it when new; `added` tells which.
    LabelId intern(std::string_view text, bool& added);
    const LabelId* find(std::string_view text) const;
    const std::string& text(LabelId id) const { return texts_[id]; }

   private:
    std::deque<std::string> texts_;
    std::unordered_map<std::string_view, LabelId> ids_;
  };

  // The lowest event known to carry each label. Invariant: by_carrier_ lists each label that
  // has a carrier exactly once, under lowest_[label], and holds no empty list; lowest_[label]
  // is kNone for a label nothing carries yet.
  class LowestCarriers {
   public:
    using Buckets = std::map<EventId, std::vector<LabelId>>;
    static constexpr EventId kNone = ~EventId{0};

    void add_label() { lowest_.push_back(kNone); }
    EventId of(LabelId label) const { return lowest_[label]; }
    const Buckets& buckets() const { return by_carrier_; }
    // Records `carrier` as a carrier of the label, if it lies below the lowest so far.
    void lower(LabelId label, EventId carrier);
    // Makes `id` the carrier of every label whose lowest carrier lies in (id, end).
    void lower_into(EventId id, std::uint64_t end);

   private:
    std::vector<EventId> lowest_;
    Buckets by_carrier_;
  };

  // The run of ids 0..run-1 each event inherits labels through. Invariant: forward_ holds
  // exactly the events whose run ends past their own id, with that run; runs only grow.
  class InheritedRuns {
   public:
    std::uint64_t of(EventId id) const { return id < runs_.size() ? runs_[id] : 0; }
    const std::map<EventId, std::uint64_t>& forward() const { return forward_; }
    // Raises the event's run to `run`; returns whether it ends past the event's own id.
    bool raise(EventId id, std::uint64_t run);

   private:
    std::vector<std::uint64_t> runs_;  // by id; 0 beyond
    std::map<EventId, std::uint64_t> forward_;
  };

  bool stored_contains(EventId id, LabelId label) const;
  bool holds(EventId id, LabelId label) const;
  std::vector<LabelId> sorted_labels(EventId id) const;
  LabelId intern(std::string_view label);
  // Adds to the stored labels; returns whether the event's labels grew.
  bool store_label(EventId id, LabelId label);

  // The run `record` inherits through: its own leading run, or further where a listed input
  // inherits further.
  std::uint64_t inherited_run(const EventRecord& record) const;
  // Raises the event's run, keeping the lowest carriers exact for events whose run ends past
  // their own id.
  void raise_run(EventId id, std::uint64_t run);
  // Whether raising the event's run to `run` brings labels it does not hold.
  bool run_brings_labels(EventId id, std::uint64_t run) const;
  // Each event whose run ends past its own id carries the labels whose lowest carrier lies in
  // between: makes it their lowest carrier.
  void lower_carriers_into_forward_runs();
  // Makes the lowest carriers account for the stored labels of `id`.
  void account_for(EventId id);
  // Accounts for the events not yet accounted for that lie below `run`.
  void account_for_events_below(std::uint64_t run);
  // Gives records added to the store since the last call the runs they inherit through.
  void assign_runs_to_new_records(const EventStore& store);
  // Pulls the parents' labels into `id`.
  void pull_from_parents(EventId id, const EventStore& store);
  // Hands each grown event's labels on to its dependents until nothing grows.
  void push_to_dependents(EventId id, const EventStore& store);

  LabelNames names_;
  LowestCarriers carriers_;
  InheritedRuns runs_;
  std::unordered_map<EventId, std::vector<LabelId>> stored_;  // sorted, never empty
  std::set<EventId> unaccounted_;  // stored labels the lowest carriers do not account for yet
  EventId records_with_runs_ = 0;  // records below this id have their runs
};

}  // namespace mobrel
