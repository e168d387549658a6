#include "mobrel/graph/event_store.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "graph/child_index.h"
#include "graph/digest_column.h"
#include "graph/record_digest.h"

namespace mobrel {

EventStore::EventStore(Clock clock)
    : clock_(std::move(clock)),
      children_(std::make_unique<detail::ChildIndex>()),
      digests_(std::make_unique<DigestColumn>()) {}
EventStore::~EventStore() = default;
EventStore::EventStore(EventStore&&) noexcept = default;
EventStore& EventStore::operator=(EventStore&&) noexcept = default;

std::span<const Digest> EventStore::digests() const { return digests_->digests(); }

EventId EventStore::insert(const EventPayload& payload, InputList inputs) {
  const EventId id = next_id_;
  if (next_id_ != std::numeric_limits<EventId>::max()) ++next_id_;

  EventRecord record;
  record.id = id;
  record.timestamp_ms = clock_();
  record.payload = payload.visit([&](auto stored) -> EventPayload {
    adopt_texts(stored);
    return stored;
  });
  record.inputs = std::move(inputs);
  const Digest integrity = hash_record(record);
  children_->add(record);
  grow_digests();
  digests_->append(integrity);
  records_.push_back(std::move(record));
  return id;
}

void EventStore::adopt_texts(ContentPayload& payload) {
  payload.channel = texts_.adopt(payload.channel);
  payload.sender = texts_.adopt(payload.sender);
}

void EventStore::adopt_texts(ToolCallPayload& payload) {
  payload.tool = texts_.adopt(payload.tool);
  payload.param_keys = texts_.adopt(payload.param_keys);
  payload.call_text = texts_.adopt(payload.call_text);
}

void EventStore::adopt_texts(ToolResultPayload& payload) {
  payload.tool = texts_.adopt(payload.tool);
}

void EventStore::grow_digests() {
  // The column is the store's largest array after the records. Growing it by a quarter
  // rather than doubling keeps its spare room near an eighth of a long session on average
  // instead of near a half, for four copies of each digest over its life instead of one.
  const std::size_t size = digests_->size();
  if (size == digests_->capacity()) digests_->reserve(size + size / 4 + 16);
}

Digest EventStore::hash_record(const EventRecord& record) {
  // The leading run 0..r-1 names records by position: their digests lie side by side in
  // the column. Ids of the run without a record (those from size() on) add nothing.
  const std::size_t run = std::min<std::uint64_t>(record.inputs.leading_run(), digests_->size());
  return detail::record_digest(prefix_, record.id, record.version, record.timestamp_ms,
                               record.payload, record.inputs.after_run(), *digests_, run,
                               [this](EventId input) { return integrity(input); });
}

void EventStore::for_each_child(EventId id, const std::function<void(EventId)>& visit) const {
  children_->for_each_child(id, visit);
}

std::optional<std::size_t> EventStore::position_of(EventId id) const {
  if (id < records_.size() && records_[id].id == id) return static_cast<std::size_t>(id);
  if (ids_follow_positions()) return std::nullopt;
  // Ids never decrease with the position (they follow it until the counter saturates, then
  // repeat its last value): a missing id is settled by a binary search, not a scan.
  std::size_t low = 0, high = records_.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (records_[middle].id < id)
      low = middle + 1;
    else
      high = middle;
  }
  if (low == records_.size() || records_[low].id != id) return std::nullopt;
  return low;
}

const EventRecord* EventStore::find(EventId id) const {
  // Found at its own position in the common case: one look-up rather than two.
  if (id < records_.size()) {
    const EventRecord& record = records_[id];
    if (record.id == id) return &record;
  }
  const std::optional<std::size_t> at = position_of(id);
  return at ? &records_[*at] : nullptr;
}

const Digest* EventStore::integrity(EventId id) const {
  const std::optional<std::size_t> at = position_of(id);
  return at ? &(*digests_)[*at] : nullptr;
}

std::vector<EventId> EventStore::causal_chain(EventId id) const {
  // Every id below `covered` is in the chain: some reached record holds the run 0..covered-1.
  // Those are expanded in ascending order without being marked one by one; ids named after
  // a run are marked when pushed, so no id is pushed twice.
  std::uint64_t covered = 0;
  std::uint64_t expanded = 0;
  std::unordered_set<EventId> listed;
  std::vector<EventId> stack;
  auto expand = [&](EventId current) {
    const EventRecord* record = find(current);
    if (!record) return;
    covered = std::max(covered, record->inputs.leading_run());
    for (EventId input : record->inputs.after_run())
      if (input >= covered && listed.insert(input).second) stack.push_back(input);
  };
  expand(id);
  while (true) {
    if (!stack.empty()) {
      const EventId current = stack.back();
      stack.pop_back();
      expand(current);
    } else if (expanded < covered) {
      // Records past the stored ones have nothing to expand.
      if (expanded >= records_.size() && ids_follow_positions()) {
        expanded = covered;
        continue;
      }
      if (!listed.contains(expanded)) expand(expanded);
      ++expanded;
    } else {
      break;
    }
  }
  std::vector<EventId> chain;
  chain.reserve(covered + listed.size());
  for (EventId at = 0; at < covered; ++at)
    if (at != id) chain.push_back(at);
  const std::size_t run_end = chain.size();
  for (EventId other : listed)
    if (other >= covered && other != id) chain.push_back(other);
  std::sort(chain.begin() + static_cast<std::ptrdiff_t>(run_end), chain.end());
  return chain;
}

}  // namespace mobrel
