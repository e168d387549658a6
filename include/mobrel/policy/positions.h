// Where the policy reader found what it read, for tools that point at the text: each rule
// and the keys written in it, and each key the reader ignored. Positions count from 1. A
// node reached through an alias is read again each time, and placed at the anchored node.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mobrel/policy/schema.h"
#include "mobrel/yaml/error.h"

namespace mobrel {

// A key the reader read within a rule.
struct PolicyKeyPosition {
  PolicyRecord record = PolicyRecord::Rule;
  std::string_view key;  // the schema's own text (see policy_keys)
  YamlPosition key_at;
  YamlPosition value_at;
  // Where each item of the value starts, when the value is a sequence.
  std::vector<YamlPosition> items;
};

struct RulePositions {
  YamlPosition rule;  // the rule's mapping
  // Every key read in the rule and in the records within it, in the order their values
  // were read to the end.
  std::vector<PolicyKeyPosition> keys;

  // The first key of `record` named `key`; null when the rule does not write it.
  const PolicyKeyPosition* find(PolicyRecord record, std::string_view key) const;
};

// A key of a record that is none of the record's keys, which the reader skips.
struct IgnoredPolicyKey {
  PolicyRecord record = PolicyRecord::Document;
  std::string key;
  YamlPosition at;
};

struct PolicyPositions {
  std::vector<RulePositions> rules;  // one per rule, in the order of the rules read
  std::vector<IgnoredPolicyKey> ignored_keys;
};

}  // namespace mobrel
