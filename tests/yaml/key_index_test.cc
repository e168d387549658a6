// Repeated keys in `params` mappings: which keys count as the same, and what finding a
// repeat may cost on documents built to make it expensive.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "mobrel/policy/loader.h"
#include "yaml/value.h"  // YamlKeyWork

namespace mobrel::detail {
namespace {

std::string rule_with_params(const std::string& params) {
  return "policies:\n- name: r\n  when: {}\n  action: deny\n  params: " + params + "\n";
}

// The loader's message for the document, or "" when it loads.
std::string load_message(const std::string& document) {
  LoadResult result = parse_policy_yaml(document);
  const LoadError* error = std::get_if<LoadError>(&result);
  if (error == nullptr) return "";
  if (const auto* read = std::get_if<YamlMessageError>(&error->yaml.detail)) return read->message;
  return error->to_string();
}

TEST(YamlKeyIndexTest, WhichKeysAreTheSame) {
  struct Case {
    const char* name;
    const char* first;
    const char* second;
    bool same;
  };
  const Case cases[] = {
      {"NullSpellings", "~", "null", true},
      {"EveryNaN", ".nan", ".NaN", true},
      {"SignedZeros", "0.0", "-0.0", true},
      {"IntegerSpellings", "0x1F", "31", true},
      {"IntegerIsNoFloat", "1", "1.0", false},
      {"IntegerIsNoText", "1", "'1'", false},
      {"BooleanIsNoInteger", "true", "1", false},
      {"LargeUnsignedIsNoNegative", "18446744073709551615", "-1", false},
      {"MappingOrderIgnored", "{a: 1, b: 2}", "{b: 2, a: 1}", true},
      {"NestedMappingOrderIgnored", "{k: {a: 1, b: [2]}}", "{k: {b: [2], a: 1}}", true},
      {"MappingEntriesNotKeysAndValuesApart", "{a: 1, b: 2}", "{a: 2, b: 1}", false},
      {"MappingLonger", "{a: 1}", "{a: 1, b: 2}", false},
      {"SequenceOrderCounts", "[1, 2]", "[2, 1]", false},
      {"SequenceLonger", "[1]", "[1, 1]", false},
      {"TextBoundariesCount", "[ab, c]", "[a, bc]", false},
      {"EmptyMappingIsNoEmptySequence", "{}", "[]", false},
      {"SameTag", "!x 1", "!x 1", true},
      {"TagsDiffer", "!x 1", "!y 1", false},
      {"TaggedIsNoUntagged", "!x 1", "1", false},
      {"NaNInsideMappings", "{a: .nan}", "{a: .NAN}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = load_message(
        rule_with_params("{? " + std::string(c.first) + " : 1, ? " + c.second + " : 2}"));
    if (c.same) {
      EXPECT_EQ(message.rfind("policies[0].params: duplicate entry ", 0), 0u) << message;
    } else {
      EXPECT_EQ(message, "");
    }
  }
}

// Builds `count` distinct mapping keys {i: v_i} whose values are solved so that an unkeyed,
// additive hash of mapping entries (the sum of mix(hash(key), hash(value)) over entries)
// gives every key the same value: a table bucketed by such a hash compares every key with
// every other.
std::string colliding_mapping_keys(int count) {
  const auto mix = [](std::uint64_t seed, std::uint64_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  };
  constexpr std::uint64_t kIntKind = 2;
  const std::uint64_t target = 0x0123456789abcdefULL;
  std::string params = "\n";
  for (int i = 0; i < count; ++i) {
    const std::uint64_t key_hash = mix(kIntKind, static_cast<std::uint64_t>(i));
    const std::uint64_t value_hash =
        (target ^ key_hash) - 0x9e3779b97f4a7c15ULL - (key_hash << 6) - (key_hash >> 2);
    // Invert mix(kIntKind, v) = value_hash for v.
    const std::uint64_t value =
        (value_hash ^ kIntKind) - 0x9e3779b97f4a7c15ULL - (kIntKind << 6) - (kIntKind >> 2);
    params += "    ? {" + std::to_string(i) + ": " +
              std::to_string(static_cast<std::int64_t>(value)) + "}\n    : x\n";
  }
  return params;
}

// Keys that agree on a long run of items and differ only in the last: an ordered table
// would compare the whole run at every step.
std::string long_shared_prefix_keys(int count) {
  std::string run;
  for (int i = 0; i < 200; ++i) run += "x,";
  std::string params = "\n";
  for (int i = 0; i < count; ++i) params += "    ? [" + run + std::to_string(i) + "]\n    : x\n";
  return params;
}

// One key: a mapping with many entries, whose order must be settled to compare it.
std::string wide_mapping_key(int entries) {
  std::string key;
  for (int i = 0; i < entries; ++i) key += (i ? ", " : "") + std::to_string(i) + ": v";
  return "{? {" + key + "} : x, other: y}";
}

// Mapping keys nested in mapping keys, as deep as the nesting limit allows, with a second
// entry at each level so that every level has entries to order: each level's key holds all
// the levels inside it.
std::string nested_mapping_keys(int depth) {
  std::string key = "a";
  for (int i = 0; i < depth; ++i) key = "{? " + key + " : " + std::to_string(i) + ", z: 1}";
  return "{? " + key + " : x, k: y}";
}

// Whatever the keys, finding repeats costs work linear in the document, and a repeat is
// still found.
TEST(YamlKeyIndexTest, CraftedKeysCostLinearWork) {
  // Each byte of a key costs a few units: hashing its scalar or its id in the parent's
  // shape, and a few ordering steps per mapping entry.
  constexpr std::uint64_t kWorkPerByte = 8;
  struct Case {
    const char* name;
    std::string params;
    std::string repeat;  // appended as one more key: must be reported as a repeat
  };
  const Case cases[] = {
      {"CollidingMappingKeys", colliding_mapping_keys(24000),
       "    ? {0: 1}\n    : y\n    ? {0: 1}\n    : z\n"},
      {"LongSharedPrefixes", long_shared_prefix_keys(1000), ""},
      {"WideMappingKey", wide_mapping_key(50000), ""},
      {"NestedMappingKeys", nested_mapping_keys(120), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string document = rule_with_params(c.params);
    const YamlKeyWork before = yaml_key_work();
    EXPECT_EQ(load_message(document), "");
    const std::uint64_t work = yaml_key_work().total() - before.total();
    EXPECT_GT(work, document.size() / 4);  // the keys were really examined
    EXPECT_LE(work, kWorkPerByte * document.size())
        << work << " units of work for " << document.size() << " bytes";
    if (!c.repeat.empty()) {
      EXPECT_EQ(load_message(rule_with_params(c.params + c.repeat)),
                "policies[0].params: duplicate entry in YAML map");
    }
  }
}

}  // namespace
}  // namespace mobrel::detail
