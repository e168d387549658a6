// Where the reader says it found rules and keys, and that its schema is the one it reads by.
#include "mobrel/policy/positions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "mobrel/policy/loader.h"
#include "mobrel/policy/schema.h"

namespace mobrel {
namespace {

using Pos = std::pair<std::uint64_t, std::uint64_t>;

// Turns a reader position into a (line, column) pair that gtest can compare and print. The
// expectations count both from 1, so the first key of the text, at its first character, is (1, 1).
Pos pos(const YamlPosition& p) { return {p.line, p.column}; }

std::vector<Pos> pos(const std::vector<YamlPosition>& ps) {
  std::vector<Pos> out;
  for (const YamlPosition& p : ps) out.push_back(pos(p));
  return out;
}

// Loads the text with a positions sink and returns what the reader recorded, even after a load
// error, which counts as a non-fatal failure. The streamed message is built only when the
// expectation fails, so std::get runs only on a LoadError.
PolicyPositions read_positions(const std::string& yaml) {
  PolicyPositions positions;
  LoadResult result = parse_policy_yaml(yaml, &positions);
  EXPECT_TRUE(std::holds_alternative<std::vector<PolicyRule>>(result))
      << std::get<LoadError>(result).to_string();
  return positions;
}

TEST(PolicyPositions, PlaceRulesKeysValuesAndItemsAtTheAnchoredNode) {
  const PolicyPositions positions = read_positions(
      "names: &n [user, &o operator]\n"
      "policies:\n"
      "  - &r\n"
      "    name: a\n"
      "    when: {tool: x, risk: [low, *o]}\n"
      "    action: deny\n"
      "    requires: {session_has_input_from: *n}\n"
      "  - *r\n");
  ASSERT_EQ(positions.rules.size(), 2u);
  for (const RulePositions& rule : positions.rules) {
    EXPECT_EQ(pos(rule.rule), Pos(3, 5));
    struct Key {
      PolicyRecord record;
      std::string_view key;
      Pos key_at;
      Pos value_at;
      std::vector<Pos> items;
    };
    // Aliased values take the anchored node's place. risk's item `*o` is at (1, 18), where `&o
    // operator` starts, and the value `*n` is at (1, 8), where `&n` starts. Keys of a flow mapping
    // sit just after its brace, as tool does at (5, 12).
    const std::vector<Key> keys = {
        {PolicyRecord::Rule, "name", {4, 5}, {4, 11}, {}},
        {PolicyRecord::Rule, "when", {5, 5}, {5, 11}, {}},
        {PolicyRecord::When, "tool", {5, 12}, {5, 18}, {}},
        {PolicyRecord::When, "risk", {5, 21}, {5, 27}, {{5, 28}, {1, 18}}},
        {PolicyRecord::Rule, "action", {6, 5}, {6, 13}, {}},
        {PolicyRecord::Rule, "requires", {7, 5}, {7, 15}, {}},
        {PolicyRecord::Requires, "session_has_input_from", {7, 16}, {1, 8}, {{1, 12}, {1, 18}}},
    };
    EXPECT_EQ(rule.keys.size(), keys.size());
    for (const Key& key : keys) {
      SCOPED_TRACE(std::string(key.key));
      const PolicyKeyPosition* found = rule.find(key.record, key.key);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(pos(found->key_at), key.key_at);
      EXPECT_EQ(pos(found->value_at), key.value_at);
      EXPECT_EQ(pos(found->items), key.items);
    }
    EXPECT_EQ(rule.find(PolicyRecord::When, "category"), nullptr);
    EXPECT_EQ(rule.find(PolicyRecord::Rule, "tool"), nullptr);
  }
  // The anchors under `names` still serve the rule, but the key itself is unknown at document
  // level.
  ASSERT_EQ(positions.ignored_keys.size(), 1u);
  EXPECT_EQ(positions.ignored_keys[0].key, "names");
  EXPECT_EQ(positions.ignored_keys[0].record, PolicyRecord::Document);
  EXPECT_EQ(pos(positions.ignored_keys[0].at), Pos(1, 1));
}

TEST(PolicyPositions, ListIgnoredKeysOfEveryRecordInReadingOrder) {
  const PolicyPositions positions = read_positions(
      "extra: 1\n"
      "policies:\n"
      "  - name: a\n"
      "    bogus: [2, {three: 3}]\n"
      "    when:\n"
      "      calls_in_window: {count: 1, window_minutes: 1, minutes: 3}\n"
      "      tol: x\n"
      "    requires: {aproval_from: b}\n"
      "    action: deny\n"
      "  - &r {name: b, when: {<<: {tool: y}}, action: deny}\n"
      "  - *r\n");
  std::vector<std::tuple<PolicyRecord, std::string, Pos>> ignored;
  for (const IgnoredPolicyKey& key : positions.ignored_keys)
    ignored.emplace_back(key.record, key.key, pos(key.at));
  const std::vector<std::tuple<PolicyRecord, std::string, Pos>> expected = {
      {PolicyRecord::Document, "extra", {1, 1}},
      {PolicyRecord::Rule, "bogus", {4, 5}},
      {PolicyRecord::Window, "minutes", {6, 54}},
      {PolicyRecord::When, "tol", {7, 7}},
      {PolicyRecord::Requires, "aproval_from", {8, 16}},
      // A rule read twice, through its alias, ignores its keys twice.
      {PolicyRecord::When, "<<", {10, 25}},
      {PolicyRecord::When, "<<", {10, 25}},
  };
  EXPECT_EQ(ignored, expected);
}

// A failed load clears both lists. It drops what an earlier load left and what the failed load
// gathered before it stopped.
TEST(PolicyPositions, AreEmptiedWhenTheLoadFails) {
  PolicyPositions positions = read_positions("policies:\n  - {name: a, when: {}, action: deny}\n");
  ASSERT_EQ(positions.rules.size(), 1u);
  // The first rule is read before the second one's fault.
  const std::string broken =
      "stray: 1\npolicies:\n  - {name: a, when: {}, action: deny}\n  - {name: b}\n";
  // The stray key and the first rule are read first. Then the second rule, which has only a name,
  // makes the load fail.
  EXPECT_TRUE(std::holds_alternative<LoadError>(parse_policy_yaml(broken, &positions)));
  EXPECT_TRUE(positions.rules.empty());
  EXPECT_TRUE(positions.ignored_keys.empty());
}

// The keys the schema lists for a record are the ones the reader reads there: every other
// key of the schema, written in that record, is ignored as unknown to it.
TEST(PolicySchema, IsWhatTheReaderReadsByInEveryRecord) {
  std::set<std::string_view> all_keys;
  for (PolicyRecord record : kPolicyRecords)
    for (const PolicyKey& key : policy_keys(record)) all_keys.insert(key.name);
  // Writes a `key: ~` line, with a null value, at the given indent for each schema key that the
  // record does not list.
  auto foreign = [&](PolicyRecord record, std::string_view indent) {
    std::string out;
    for (std::string_view key : all_keys)
      if (!is_policy_key(record, key)) out += std::string(indent) + std::string(key) + ": ~\n";
    return out;
  };
  // Each record gets its foreign keys and only what it needs to load: name and action for the
  // rule, count and window_minutes for the window. The document's foreign keys come last, with no
  // indent.
  const std::string yaml =
      "policies:\n  - name: a\n    action: deny\n" + foreign(PolicyRecord::Rule, "    ") +
      "    when:\n" + foreign(PolicyRecord::When, "      ") +
      "      calls_in_window:\n        count: 1\n        window_minutes: 1\n" +
      foreign(PolicyRecord::Window, "        ") + "    requires:\n" +
      foreign(PolicyRecord::Requires, "      ") + foreign(PolicyRecord::Document, "");
  // The ignored set must equal this set. A missing pair means the reader reads a key the schema
  // omits there.
  std::set<std::pair<PolicyRecord, std::string>> expected;
  for (PolicyRecord record : kPolicyRecords)
    for (std::string_view key : all_keys)
      if (!is_policy_key(record, key)) expected.emplace(record, key);
  std::set<std::pair<PolicyRecord, std::string>> ignored;
  for (const IgnoredPolicyKey& key : read_positions(yaml).ignored_keys)
    ignored.emplace(key.record, key.key);
  EXPECT_EQ(ignored, expected) << yaml;
  // Each record has keys of its own, and required keys are among them.
  for (PolicyRecord record : kPolicyRecords) EXPECT_FALSE(policy_keys(record).empty());
  EXPECT_TRUE(is_policy_key(PolicyRecord::Rule, "name"));
  EXPECT_FALSE(is_policy_key(PolicyRecord::Rule, "Name"));
}

// The order of a record's keys is the order the reader looks for missing required ones.
TEST(PolicySchema, RequiredKeysAreMissedInTheirOrder) {
  for (PolicyRecord record : {PolicyRecord::Rule, PolicyRecord::Window}) {
    std::vector<std::string_view> required;
    for (const PolicyKey& key : policy_keys(record))
      if (key.required) required.push_back(key.name);
    ASSERT_GE(required.size(), 2u);
    // Every required key of the record is absent: the rule text has none of them, and the window
    // is an empty calls_in_window. The error must name the first key in schema order.
    const std::string yaml =
        record == PolicyRecord::Rule
            ? "policies:\n  - {description: d}\n"
            : "policies:\n  - {name: a, action: deny, when: {calls_in_window: {}}}\n";
    const LoadResult result = parse_policy_yaml(yaml);
    ASSERT_TRUE(std::holds_alternative<LoadError>(result));
    const std::string text = std::get<LoadError>(result).to_string();
    EXPECT_NE(text.find("missing field `" + std::string(required[0]) + "`"), std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace mobrel
