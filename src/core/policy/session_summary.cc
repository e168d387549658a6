/*
 * Summarizes a session's events: tool-call timestamps, kept sorted so that counting calls since a
 * cutoff is a binary search, and one bit per trust level of content seen. The constructor adds
 * each event in session order.
 */
#include "mobrel/policy/session_summary.h"

#include <algorithm>

#include "mobrel/graph/event_store.h"

namespace mobrel {

namespace {

constexpr std::uint32_t kTrustCodes = 5;

}  // namespace

SessionSummary::SessionSummary(std::span<const EventId> session, const EventStore& store) {
  for (EventId id : session) add(store.find(id));
}

void SessionSummary::add(const EventRecord* record) {
  // Events the store cannot find still count toward the total.
  ++events_;
  if (record == nullptr) return;
  if (record->payload.holds<ToolCallPayload>()) {
    const std::uint64_t stamp = record->timestamp_ms;
    // A stamp below the last one, taken after the clock stepped back, goes to stepped_back_ so
    // that the vector stays sorted for lower_bound.
    if (ascending_.empty() || ascending_.back() <= stamp)
      ascending_.push_back(stamp);
    else
      stepped_back_.insert(stamp);
  } else if (const auto* content = record->payload.get_if<ContentPayload>()) {
    const auto code = static_cast<std::uint32_t>(content->trust);
    if (code < kTrustCodes) trust_seen_ |= std::uint32_t{1} << code;
  }
}

bool SessionSummary::calls_since_exceed(std::uint64_t cutoff, std::uint64_t limit) const {
  const auto first = std::lower_bound(ascending_.begin(), ascending_.end(), cutoff);
  // Stamps [10, 20, 30] with cutoff 20 give 2 calls.
  std::uint64_t calls = static_cast<std::uint64_t>(ascending_.end() - first);
  if (calls > limit) return true;
  // Stamps taken after the clock stepped back are few; stop once the limit is passed.
  for (auto it = stepped_back_.lower_bound(cutoff); it != stepped_back_.end(); ++it)
    if (++calls > limit) return true;
  return false;
}

bool SessionSummary::has_trust(TrustLevel trust) const {
  const auto code = static_cast<std::uint32_t>(trust);
  return code < kTrustCodes && (trust_seen_ >> code & 1) != 0;
}

}  // namespace mobrel
