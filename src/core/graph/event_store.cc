#include "mobrel/graph/event_store.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "graph/child_index.h"

namespace mobrel {

EventStore::EventStore(Clock clock)
    : clock_(std::move(clock)), children_(std::make_unique<detail::ChildIndex>()) {}
EventStore::~EventStore() = default;
EventStore::EventStore(EventStore&&) noexcept = default;
EventStore& EventStore::operator=(EventStore&&) noexcept = default;

EventId EventStore::insert(EventPayload payload, InputList inputs) {
  const EventId id = next_id_;
  if (next_id_ != std::numeric_limits<EventId>::max()) ++next_id_;
  const std::uint64_t timestamp_ms = clock_();

  std::vector<Digest> input_digests;
  input_digests.reserve(inputs.size());
  for (EventId input : inputs)
    if (const EventRecord* record = find(input)) input_digests.push_back(record->integrity);

  EventRecord record;
  record.id = id;
  record.timestamp_ms = timestamp_ms;
  record.integrity = compute_integrity(id, record.version, timestamp_ms, payload, input_digests);
  record.payload = std::move(payload);
  record.inputs = std::move(inputs);
  children_->add(record);
  records_.push_back(std::move(record));
  return id;
}

void EventStore::for_each_child(EventId id, const std::function<void(EventId)>& visit) const {
  children_->for_each_child(id, visit);
}

const EventRecord* EventStore::find(EventId id) const {
  if (id < records_.size() && records_[id].id == id) return &records_[id];
  // Ids follow positions; the scan only matters once the id counter has saturated.
  auto it = std::find_if(records_.begin(), records_.end(),
                         [id](const EventRecord& record) { return record.id == id; });
  return it == records_.end() ? nullptr : &*it;
}

std::vector<EventId> EventStore::causal_chain(EventId id) const {
  std::unordered_set<EventId> visited;
  std::vector<EventId> stack{id};
  while (!stack.empty()) {
    const EventId current = stack.back();
    stack.pop_back();
    if (!visited.insert(current).second) continue;
    if (const EventRecord* record = find(current))
      for (EventId input : record->inputs)
        if (!visited.contains(input)) stack.push_back(input);
  }
  visited.erase(id);
  std::vector<EventId> chain(visited.begin(), visited.end());
  std::sort(chain.begin(), chain.end());
  return chain;
}

}  // namespace mobrel
