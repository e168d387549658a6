// What the rule evaluator asks of a whole session, kept up to date as the session grows so
// that a rule never scans the session: the stamps of its tool calls and the trust levels
// of its content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "mobrel/graph/event_record.h"

namespace mobrel {

class EventStore;

class SessionSummary {
 public:
  SessionSummary() = default;
  // The summary of a given session list, built by one pass over it.
  SessionSummary(std::span<const EventId> session, const EventStore& store);

  // Takes in the next session event; `record` is null when the store holds none for it.
  void add(const EventRecord* record);

  // Whether the session list is empty.
  bool empty() const { return events_ == 0; }

  // Whether more than `limit` tool calls of the session are stamped at or after `cutoff`.
  bool calls_since_exceed(std::uint64_t cutoff, std::uint64_t limit) const;

  // Whether some content of the session has that trust level.
  bool has_trust(TrustLevel trust) const;

 private:
  std::size_t events_ = 0;
  // Call stamps in ascending order while the clock only moves forward; a stamp earlier
  // than the last one goes to `stepped_back_` instead, so appends stay constant time.
  std::vector<std::uint64_t> ascending_;
  std::multiset<std::uint64_t> stepped_back_;
  std::uint32_t trust_seen_ = 0;  // bit n: content of trust code n
};

}  // namespace mobrel
