#include "mobrel/graph/event_store.h"

#include <blake3.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "graph/child_index.h"
#include "graph/digest_column.h"

namespace mobrel {

EventStore::EventStore(Clock clock)
    : clock_(std::move(clock)),
      children_(std::make_unique<detail::ChildIndex>()),
      digests_(std::make_unique<DigestColumn>()) {}
EventStore::~EventStore() = default;
EventStore::EventStore(EventStore&&) noexcept = default;
EventStore& EventStore::operator=(EventStore&&) noexcept = default;

std::span<const Digest> EventStore::digests() const { return digests_->digests(); }

EventId EventStore::insert(EventPayload payload, InputList inputs) {
  const EventId id = next_id_;
  if (next_id_ != std::numeric_limits<EventId>::max()) ++next_id_;
  const std::uint64_t timestamp_ms = clock_();

  EventRecord record;
  record.id = id;
  record.timestamp_ms = timestamp_ms;
  record.integrity = hash_record(record, payload, inputs);
  record.payload = std::move(payload);
  record.inputs = std::move(inputs);
  children_->add(record);
  digests_->append(record.integrity);
  records_.push_back(std::move(record));
  return id;
}

Digest EventStore::hash_record(const EventRecord& record, const EventPayload& payload,
                               const InputList& inputs) {
  prefix_.clear();
  append_integrity_prefix(prefix_, record.id, record.version, record.timestamp_ms, payload);
  // The leading run 0..r-1 names records by position: their digests lie side by side in
  // the column, which hashes them reusing the chaining values of earlier events. Ids of the
  // run without a record (those from size() on) add nothing.
  const std::size_t run = std::min<std::uint64_t>(inputs.leading_run(), digests_->size());
  if (inputs.after_run().empty()) return digests_->hash(prefix_, run);
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, prefix_.data(), prefix_.size());
  blake3_hasher_update(&hasher, digests_->digests().data(), run * sizeof(Digest));
  for (EventId input : inputs.after_run())
    if (const EventRecord* found = find(input))
      blake3_hasher_update(&hasher, found->integrity.data(), found->integrity.size());
  Digest out;
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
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
