// The keys of policy documents: for each kind of mapping the policy reader reads as a
// record, the keys it knows. Any other key of such a mapping is ignored.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace mobrel {

// The mappings of a policy document that the reader reads as records.
enum class PolicyRecord : std::uint8_t {
  Document,  // the root: `policies`
  Rule,      // an item of `policies`
  When,      // a rule's `when`
  Requires,  // a rule's `requires`
  Window,    // `calls_in_window` and `agent_failures_in_window` under `when`
};

inline constexpr std::array<PolicyRecord, 5> kPolicyRecords = {
    PolicyRecord::Document, PolicyRecord::Rule, PolicyRecord::When, PolicyRecord::Requires,
    PolicyRecord::Window};

struct PolicyKey {
  std::string_view name;
  bool required = false;
};

// The keys of `record`, in the order the reader looks for missing required ones.
std::span<const PolicyKey> policy_keys(PolicyRecord record);

// Whether `record` has a key named `name`, compared exactly.
bool is_policy_key(PolicyRecord record, std::string_view name);

}  // namespace mobrel
