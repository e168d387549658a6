// The append-only home of an engine's event records and of the input relations between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "mobrel/graph/clock.h"
#include "mobrel/graph/event_record.h"
#include "mobrel/graph/record_column.h"
#include "mobrel/graph/text_pool.h"

namespace mobrel {

namespace detail {
class ChildIndex;
}  // namespace detail

class DigestColumn;

// How an input relates to the event that has it. Data flow is the only kind recorded.
enum class EdgeKind : std::uint8_t { DataFlow = 0 };

struct Edge {
  EventId from = 0;  // the input event (need not exist)
  EventId to = 0;    // the event that has this input
  EdgeKind kind = EdgeKind::DataFlow;
};

class EventStore {
 public:
  explicit EventStore(Clock clock = wall_clock_ms);
  ~EventStore();
  EventStore(EventStore&&) noexcept;
  EventStore& operator=(EventStore&&) noexcept;

  // Stores a new event: assigns the next id, stamps the time, computes the integrity
  // digest over the payload and the digests of the inputs that exist. Every input is a
  // data-flow input. The payload's texts may be handles of any pool alive for the call; the
  // store keeps its own (texts it holds already cost nothing). Returns the new id.
  EventId insert(const EventPayload& payload, InputList inputs);

  // Handles of this store's texts, for building payloads without copies of their own.
  Text intern(std::string_view text) { return texts_.intern(text); }
  TextList intern_list(std::span<const std::string_view> texts) {
    return texts_.intern_list(texts);
  }
  // The pool behind intern(): every text the records hold, once.
  const TextPool& texts() const { return texts_; }

  // The record with that id, or null, in O(log n) at most. The pointer is valid until the
  // next insert.
  const EventRecord* find(EventId id) const;

  // Every event that `id` derives from, directly or indirectly, ascending, without `id`
  // itself; ids without records are included but not expanded.
  std::vector<EventId> causal_chain(EventId id) const;

  std::size_t size() const { return records_.size(); }
  // Records in id order; they never move once stored.
  const RecordColumn& records() const { return records_; }

  // Edges, in insertion order: one per input of every record. Callers iterate; how the
  // edges are held is the store's own business.
  template <typename Visit>
  void for_each_edge(Visit&& visit) const {
    for (const EventRecord& record : records_)
      for (EventId from : record.inputs) visit(Edge{from, record.id, EdgeKind::DataFlow});
  }

  // Data-flow parents of an event (the `from` of every edge whose `to` is `id`).
  template <typename Visit>
  void for_each_parent(EventId id, Visit&& visit) const {
    if (const EventRecord* record = find(id))
      for (EventId from : record->inputs) visit(from);
  }

  // Data-flow children of an event (the `to` of every edge whose `from` is `id`), once per
  // edge, in no particular order. Answered from an index, in time proportional to the
  // number of children.
  void for_each_child(EventId id, const std::function<void(EventId)>& visit) const;

  // The index behind for_each_child, for the core's own traversals.
  const detail::ChildIndex& children() const { return *children_; }

  // The inputs of `id` after the leading run of its inputs, in order; none without a record.
  std::span<const EventId> listed_inputs(EventId id) const {
    const EventRecord* record = find(id);
    return record ? record->inputs.after_run() : std::span<const EventId>();
  }

  // The length of the leading run 0..r-1 of the inputs of `id`; 0 without a record.
  std::uint64_t leading_run(EventId id) const {
    const EventRecord* record = find(id);
    return record ? record->inputs.leading_run() : 0;
  }

  // Integrity digests of the records in id order, contiguous: digests()[n] is the digest of
  // records()[n].
  std::span<const Digest> digests() const;

  // The integrity digest of the record with that id, or null. Valid until the next insert.
  const Digest* integrity(EventId id) const;

  // The clock that stamps records; the rule evaluator judges rate windows with it.
  std::uint64_t now_ms() const { return clock_(); }

 private:
  Clock clock_;
  // Held in chunks rather than one growing array: a long session neither copies its records
  // when it grows nor keeps spare capacity for up to as many again.
  RecordColumn records_;
  EventId next_id_ = 0;
  std::unique_ptr<detail::ChildIndex> children_;
  // The digest of record n at position n: an event whose inputs start with the run 0..r-1
  // hashes the first r digests where they lie, reusing earlier chaining values.
  std::unique_ptr<DigestColumn> digests_;
  std::vector<std::uint8_t> prefix_;  // the hashed fields of the record being stored, reused
  TextPool texts_;

  Digest hash_record(const EventRecord& record);
  // Makes room for one more digest in the column.
  void grow_digests();
  // Replaces the payload's text handles with this store's own.
  void adopt_texts(ContentPayload& payload);
  void adopt_texts(ToolCallPayload& payload);
  void adopt_texts(ToolResultPayload& payload);
  // Where the record with that id lies in records(), or nothing; O(log n) at most, found or
  // not.
  std::optional<std::size_t> position_of(EventId id) const;
  // True until the id counter saturates: the record with id n sits at position n.
  bool ids_follow_positions() const { return next_id_ == records_.size(); }
};

}  // namespace mobrel
