/*
 * Tests EventStore and its InputList. Ids are insertion positions, and each record's digest chains
 * the digests of inputs that exist. Missing inputs stay in the record and the edges but are left
 * out of the hash. Causal chains, parent and child walks and edge enumeration must agree with the
 * listed inputs, records keep their addresses as the store grows, and payload texts are copied
 * into the store's own pool. InputList keeps a leading run 0..n-1 in compact form and other ids
 * one by one, and the tests check that form through push_run, push_back, copies and moves.
 */
#include "mobrel/graph/event_store.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace mobrel {
namespace {

using namespace std::literals;
using Ids = std::vector<EventId>;

// A fixed clock makes every timestamp 1000, so expected digests can be rebuilt with
// compute_integrity.
EventStore fixed_clock_store() {
  return EventStore([] { return std::uint64_t{1000}; });
}

// Every record gets an empty content payload, so records differ only by id and inputs.
EventId add(EventStore& store, InputList inputs) {
  return store.insert(ContentPayload{}, std::move(inputs));
}

// Order and repeats are kept, so id 1 counts twice, and an id that breaks the run (7) does not
// stop later ids from being stored.
TEST(InputListTest, KeepsOrderRepeatsAndIdsAfterTheRun) {
  InputList list{0, 1, 2, 7, 1, 3};
  EXPECT_EQ(list.to_vector(), (Ids{0, 1, 2, 7, 1, 3}));
  EXPECT_EQ(list.size(), 6u);
  EXPECT_EQ(list.count(1), 2u);
  EXPECT_EQ(list.count(7), 1u);
  EXPECT_EQ(list.count(4), 0u);
  EXPECT_EQ((InputList{5, 0}).to_vector(), (Ids{5, 0}));
  EXPECT_TRUE(InputList{}.empty());
}

// leading_run counts only the ids 0,1,2,… that open the list without a break. For {0,2,1} the run
// ends at 1 because 2 follows 0, leaving {2,1} as listed ids.
TEST(InputListTest, CompactFormAndCopies) {
  struct Case {
    const char* name;
    InputList list;
    std::uint64_t run;
    Ids rest;
  };
  InputList appended_after_run;
  appended_after_run.push_run(3);
  appended_after_run.push_back(9);
  appended_after_run.push_back(3);
  InputList run_then_ids_from_zero{4, 1};
  run_then_ids_from_zero.push_run(2);  // not at the start: appended id by id
  const std::vector<Case> cases = {
      {"empty", InputList{}, 0, {}},
      {"run only", InputList{0, 1, 2}, 3, {}},
      {"run, then its own next id after a gap", InputList{0, 2, 1}, 1, {2, 1}},
      {"no run", InputList{5, 0}, 0, {5, 0}},
      {"ids after a pushed run", appended_after_run, 3, {9, 3}},
      {"run pushed after other ids", run_then_ids_from_zero, 0, {4, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.list.leading_run(), c.run);
    EXPECT_EQ(Ids(c.list.after_run().begin(), c.list.after_run().end()), c.rest);
    // Every id is either in the run or listed after it, never both.
    EXPECT_EQ(c.list.size(), c.run + c.rest.size());
    Ids whole;
    for (EventId id = 0; id < c.run; ++id) whole.push_back(id);
    whole.insert(whole.end(), c.rest.begin(), c.rest.end());
    EXPECT_EQ(c.list.to_vector(), whole);
    if (!whole.empty()) {
      EXPECT_EQ(c.list.back(), whole.back());
    }
    InputList copy = c.list;
    EXPECT_EQ(copy, c.list);
    copy.push_back(1000);
    EXPECT_FALSE(copy == c.list);
    EXPECT_EQ(c.list.to_vector(), whole);  // the copy owns its own ids
    InputList assigned;
    assigned = copy;
    InputList moved = std::move(copy);
    EXPECT_EQ(moved, assigned);
    // The test expects a moved-from list to be empty, not merely valid.
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move)
  }
}

// With kLong = 2^63, push_run gives ids 0 to 2^63+4. Pushing 2^63+5 extends the run to 2^63+6 ids,
// so 7 lands at index 2^63+6, and contains(2^63+6) is false because no run id reaches it.
TEST(InputListTest, RunsBeyondTheInlineRangeKeepTheirLength) {
  constexpr std::uint64_t kLong = std::uint64_t{1} << 63;
  InputList list;
  list.push_run(kLong + 5);
  EXPECT_EQ(list.leading_run(), kLong + 5);
  EXPECT_TRUE(list.after_run().empty());
  list.push_back(kLong + 5);  // extends the run
  list.push_back(7);
  EXPECT_EQ(list.leading_run(), kLong + 6);
  EXPECT_EQ(Ids(list.after_run().begin(), list.after_run().end()), Ids{7});
  EXPECT_EQ(list[kLong + 6], 7u);
  EXPECT_TRUE(list.contains(kLong));
  EXPECT_FALSE(list.contains(kLong + 6));
}

// Record 1 names record 0, so its digest is compute_integrity over the digest stored for 0.
// Lookups past the last id return null.
TEST(EventStoreTest, IdsArePositionsAndRecordsKeepTheirFields) {
  EventStore store = fixed_clock_store();
  EXPECT_EQ(add(store, {}), 0u);
  EXPECT_EQ(add(store, {0}), 1u);
  const EventRecord* record = store.find(1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->id, 1u);
  EXPECT_EQ(record->version, 1u);
  EXPECT_EQ(record->timestamp_ms, 1000u);
  EXPECT_EQ(record->inputs.to_vector(), Ids{0});
  EXPECT_EQ(*store.integrity(1), compute_integrity(1, 1, 1000, ContentPayload{},
                                                   std::span(store.integrity(0), 1)));
  EXPECT_EQ(store.find(2), nullptr);
}

// Id 99 is past the end: the record still lists it and the edge from 99 is still reported, but the
// digest is computed with no input digests.
TEST(EventStoreTest, MissingInputsAreRecordedButNotHashed) {
  EventStore store = fixed_clock_store();
  for (int i = 0; i < 5; ++i) add(store, {});
  const EventId with_missing = add(store, {99});
  EXPECT_EQ(store.find(with_missing)->inputs.to_vector(), Ids{99});
  EXPECT_EQ(*store.integrity(with_missing),
            compute_integrity(with_missing, 1, 1000, ContentPayload{}, {}));
  std::vector<Edge> edges;
  store.for_each_edge([&](const Edge& edge) { edges.push_back(edge); });
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].from, 99u);
  EXPECT_EQ(edges[0].to, with_missing);
}

// An input named twice contributes its digest twice, in order.
TEST(EventStoreTest, InputNamedTwiceIsHashedTwice) {
  EventStore store = fixed_clock_store();
  add(store, {});
  const EventId twice = add(store, {0, 0});
  const Digest first = *store.integrity(0);
  const Digest both[] = {first, first};
  EXPECT_EQ(*store.integrity(twice), compute_integrity(twice, 1, 1000, ContentPayload{}, both));
}

// The expected chains exclude the event itself, include missing ids such as 99, and are ascending
// whatever order the inputs were listed in. An unknown id gives an empty chain.
TEST(EventStoreTest, CausalChains) {
  EventStore store = fixed_clock_store();
  add(store, {});        // 0
  add(store, {});        // 1
  add(store, {0, 1});    // 2
  add(store, {2, 0});    // 3: inputs out of ascending order
  add(store, {99});      // 4: missing input
  add(store, {4, 3});    // 5
  EXPECT_EQ(store.causal_chain(0), Ids{});
  EXPECT_EQ(store.causal_chain(2), (Ids{0, 1}));
  EXPECT_EQ(store.causal_chain(3), (Ids{0, 1, 2}));
  EXPECT_EQ(store.causal_chain(4), Ids{99});
  EXPECT_EQ(store.causal_chain(5), (Ids{0, 1, 2, 3, 4, 99}));
  EXPECT_EQ(store.causal_chain(42), Ids{});
}

// Events 0 and 1 name each other, and each chain stops once it reaches an id already seen, without
// listing the starting event.
TEST(EventStoreTest, CausalChainEndsOnCycles) {
  EventStore store = fixed_clock_store();
  add(store, {1});  // 0 names the later event 1
  add(store, {0});  // 1
  EXPECT_EQ(store.causal_chain(1), Ids{0});
  EXPECT_EQ(store.causal_chain(0), Ids{1});
}

// Parents come back in listed order with repeats. Children are sorted before comparing because the
// test does not fix their order, and 2 appears twice because it names 0 twice.
TEST(EventStoreTest, ParentsAndChildrenFollowTheInputs) {
  EventStore store = fixed_clock_store();
  add(store, {});         // 0
  add(store, {0});        // 1
  add(store, {0, 1, 0});  // 2
  Ids parents, children;
  store.for_each_parent(2, [&](EventId id) { parents.push_back(id); });
  store.for_each_child(0, [&](EventId id) { children.push_back(id); });
  std::sort(children.begin(), children.end());
  EXPECT_EQ(parents, (Ids{0, 1, 0}));
  EXPECT_EQ(children, (Ids{1, 2, 2}));
}

// Each address taken right after an insert must still hold after 3000 inserts, so growth never
// moves a record. integrity(id) must point into digests() at the same index. Every third event has
// no input, and 2000 % 3 = 2, so event 2000 chains 1999.
TEST(EventStoreTest, RecordsStayInPlaceAndMatchTheirDigests) {
  EventStore store = fixed_clock_store();
  std::vector<const EventRecord*> addresses;
  for (EventId id = 0; id < 3000; ++id) {
    add(store, id % 3 == 0 ? InputList{} : InputList{id - 1});
    addresses.push_back(store.find(id));
  }
  ASSERT_EQ(store.records().size(), 3000u);
  EventId expected = 0;
  for (const EventRecord& record : store.records()) {
    ASSERT_EQ(&record, addresses[expected]) << expected;
    ASSERT_EQ(record.id, expected);
    ASSERT_EQ(store.integrity(expected), &store.digests()[expected]);
    ++expected;
  }
  EXPECT_EQ(expected, 3000u);
  EXPECT_EQ(store.integrity(3000), nullptr);
  // Each digest chains the one before it, where there is an input.
  EXPECT_EQ(*store.integrity(2000), compute_integrity(2000, 1, 1000, ContentPayload{},
                                                      std::span(store.integrity(1999), 1)));
}

// Children found through for_each_child are checked against edges filtered by source, for runs,
// repeated or shrinking runs, and listed ids including the missing 9.
TEST(EventStoreTest, ChildrenAgreeWithTheEdges) {
  // Runs that grow with the ids (one segment), runs that repeat or shrink, and listed ids.
  const std::vector<InputList> inputs = {
      {},        {0},          {0, 1},    {0, 1, 2}, {3},    {0, 1, 2, 3, 4}, {0},
      {0, 1, 9}, {0, 1, 2, 3}, {5, 0, 1}, {0, 1, 2}, {0, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
  EventStore store = fixed_clock_store();
  for (const InputList& list : inputs) add(store, list);
  for (EventId from = 0; from < 12; ++from) {
    Ids want, got;
    store.for_each_edge([&](const Edge& edge) {
      if (edge.from == from) want.push_back(edge.to);
    });
    store.for_each_child(from, [&](EventId child) { got.push_back(child); });
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << "children of " << from;
  }
}

// The texts come from a pool destroyed at the end of this block, so the stored payload must hold
// the store's own copies. "a\0" keeps its embedded NUL as two bytes. Interning "read_file" again
// returns the same storage, which keeps the pool at four texts and one list. Asking for the wrong
// payload type throws bad_variant_access.
TEST(EventStoreTest, PayloadTextsAreKeptByTheStore) {
  EventStore store = fixed_clock_store();
  EventId call = 0;
  {
    TextPool elsewhere;
    const std::string_view keys[] = {"a\0"sv, "path"};
    ToolCallPayload payload;
    payload.tool = elsewhere.intern("read_file");
    payload.param_keys = elsewhere.intern_list(keys);
    payload.call_text = elsewhere.intern("read it");
    call = store.insert(payload, {});
  }
  const auto& stored = store.find(call)->payload.get<ToolCallPayload>();
  EXPECT_EQ(stored.tool, "read_file");
  EXPECT_EQ(std::vector<std::string>(stored.param_keys.begin(), stored.param_keys.end()),
            (std::vector<std::string>{"a\0"s, "path"}));
  EXPECT_EQ(stored.call_text, "read it");
  // The same texts again are found, not copied.
  ToolCallPayload again;
  again.tool = store.intern("read_file");
  EXPECT_EQ(again.tool.data(), stored.tool.data());
  store.insert(again, {});
  EXPECT_EQ(store.texts().texts(), 4u);  // read_file, "a\0", path, read it
  EXPECT_EQ(store.texts().lists(), 1u);
  EXPECT_THROW((void)store.find(call)->payload.get<ContentPayload>(), std::bad_variant_access);
}

// A store built without a clock stamps wall-clock milliseconds, so the timestamp must fall between
// two readings taken around the insert.
TEST(EventStoreTest, WallClockStampsMilliseconds) {
  EventStore store;
  const std::uint64_t before = wall_clock_ms();
  add(store, {});
  const std::uint64_t after = wall_clock_ms();
  EXPECT_GE(store.find(0)->timestamp_ms, before);
  EXPECT_LE(store.find(0)->timestamp_ms, after);
  EXPECT_GT(before, 1600000000000u);  // a plausible present, in milliseconds
}

}  // namespace
}  // namespace mobrel
