// What a policy rule states and when it can decide a call, from the rule alone, by the
// evaluator's own meaning of each condition.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "mobrel/policy/schema.h"
#include "mobrel/policy/types.h"

namespace mobrel {

// What a condition that a rule states does to the rule, as the evaluator tests it.
enum class ConditionUse : std::uint8_t {
  Tested,       // the rule fires only on calls for which it holds
  Unchecked,    // read but never tested: it holds for every call
  AlwaysHolds,  // tested, but names nothing that can fail it (a `session_has_input_from`
                // naming no trust level content can have)
  NeverHolds,   // it never holds, so the rule never fires
};

// The names a `risk` condition compares a tool's risk level with, and those a
// `session_has_input_from` compares content's trust levels with, exactly: a name not
// among them matches nothing.
std::span<const std::string_view> risk_level_names();
std::span<const std::string_view> trust_level_names();

struct StatedCondition {
  PolicyRecord record;   // the record whose key states it
  std::string_view key;  // that key, as the schema names it
  ConditionUse use;
};

// The conditions `rule` states: each key it holds under `when`, then under `requires`, in
// the schema's order; a `requires` without `session_has_input_from` is stated by the
// rule's own `requires` key, which never holds.
std::vector<StatedCondition> stated_conditions(const PolicyRule& rule);

// False when a condition of the rule never holds: the rule decides no call.
bool can_fire(const PolicyRule& rule);

// True when every condition the rule states holds for every call, so that it decides
// every call of a registered tool that reaches it.
bool tests_nothing(const PolicyRule& rule);

// True when `earlier` fires on every call that `later` fires on, so that `earlier`, tried
// first, always decides before `later`. Both must be able to fire.
bool fires_whenever(const PolicyRule& earlier, const PolicyRule& later);

}  // namespace mobrel
