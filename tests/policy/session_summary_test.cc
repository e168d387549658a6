#include "mobrel/policy/session_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mobrel/graph/event_store.h"

namespace mobrel {
namespace {

// Call stamps in recording order, including a clock that steps back; every cutoff and
// limit around the stamps is checked against a plain count.
TEST(SessionSummaryTest, CallCountsMatchAPlainCountWhateverTheClockDoes) {
  const std::vector<std::vector<std::uint64_t>> rows = {
      {},
      {5},
      {1, 2, 3, 4},
      {4, 4, 4},
      {10, 3, 7, 3, 12, 1},
      {9, 8, 7, 6, 5},
  };
  for (const auto& stamps : rows) {
    std::uint64_t now = 0;
    EventStore store{[&now] { return now; }};
    SessionSummary summary;
    for (std::uint64_t stamp : stamps) {
      now = stamp;
      summary.add(store.find(store.insert(ToolCallPayload{}, {})));
    }
    for (std::uint64_t cutoff = 0; cutoff <= 14; ++cutoff) {
      const auto in_window = static_cast<std::uint64_t>(std::count_if(
          stamps.begin(), stamps.end(), [&](std::uint64_t t) { return t >= cutoff; }));
      for (std::uint64_t limit = 0; limit <= stamps.size() + 1; ++limit)
        EXPECT_EQ(summary.calls_since_exceed(cutoff, limit), in_window > limit)
            << "stamps " << ::testing::PrintToString(stamps) << " cutoff " << cutoff
            << " limit " << limit;
    }
  }
}

TEST(SessionSummaryTest, OnlyCallsCountAndOnlyContentGivesTrust) {
  EventStore store{[] { return std::uint64_t{100}; }};
  SessionSummary summary;
  EXPECT_TRUE(summary.empty());
  summary.add(nullptr);  // a session id without a record counts as a session event only
  EXPECT_FALSE(summary.empty());
  EXPECT_FALSE(summary.calls_since_exceed(0, 0));

  ContentPayload user;
  user.trust = TrustLevel::User;
  summary.add(store.find(store.insert(user, {})));
  summary.add(store.find(store.insert(ToolResultPayload{}, {})));
  EXPECT_FALSE(summary.calls_since_exceed(0, 0));
  for (auto trust : {TrustLevel::System, TrustLevel::Operator, TrustLevel::User,
                     TrustLevel::External, TrustLevel::Unknown})
    EXPECT_EQ(summary.has_trust(trust), trust == TrustLevel::User);

  ContentPayload odd;  // a level outside the enumeration has no name and sets nothing
  odd.trust = static_cast<TrustLevel>(7);
  summary.add(store.find(store.insert(odd, {})));
  EXPECT_FALSE(summary.has_trust(static_cast<TrustLevel>(7)));

  summary.add(store.find(store.insert(ToolCallPayload{}, {})));
  EXPECT_TRUE(summary.calls_since_exceed(100, 0));
  EXPECT_FALSE(summary.calls_since_exceed(101, 0));
}

}  // namespace
}  // namespace mobrel
