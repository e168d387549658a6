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

// How an engine reads `requires.approval_from`.
enum class ApprovalFromUse : std::uint8_t {
  Unchecked,  // engines made the old way: the key is read but never checked
  Enforced,   // engines made with the option enforce_approval_from: the rule fires unless an
              // approval of a named trust level covers the call
};

struct StatedCondition {
  PolicyRecord record;   // the record whose key states it
  std::string_view key;  // that key, as the schema names it
  ConditionUse use;
};

// The conditions `rule` states: each key it holds under `when`, then under `requires`, in
// the schema's order. Where approval_from is unchecked, a `requires` without
// `session_has_input_from` is stated by the rule's own `requires` key, which never holds.
// Where it is enforced, a `requires` stating it holds unless an approval covers the call,
// whatever else it states: approval_from is tested when an approval can lift the rule (an
// escalate rule naming user or operator) and always holds otherwise, and a
// `session_has_input_from` beside it is unchecked.
std::vector<StatedCondition> stated_conditions(
    const PolicyRule& rule, ApprovalFromUse approval_from = ApprovalFromUse::Unchecked);

// The trust levels whose approval lifts the rule from a call it covers: user and operator
// for an escalate rule (where approval_from is enforced and stated, those of them it names),
// none for a deny or halt rule.
std::vector<TrustLevel> lifted_by(const PolicyRule& rule,
                                  ApprovalFromUse approval_from = ApprovalFromUse::Unchecked);

// False when a condition of the rule never holds: the rule decides no call.
bool can_fire(const PolicyRule& rule, ApprovalFromUse approval_from = ApprovalFromUse::Unchecked);

// True when every condition the rule states holds for every call, so that it decides
// every call of a registered tool that reaches it (unless an approval lifts it).
bool tests_nothing(const PolicyRule& rule,
                   ApprovalFromUse approval_from = ApprovalFromUse::Unchecked);

// True when `earlier` decides every call that `later` would decide, so that `earlier`, tried
// first, always decides before `later`. Both must be able to fire. A call judged again under
// a person's approval counts: an escalate rule that an approval lifts lets a later deny or
// halt rule decide the approved call (a later escalation is not taken then).
bool fires_whenever(const PolicyRule& earlier, const PolicyRule& later,
                    ApprovalFromUse approval_from = ApprovalFromUse::Unchecked);

}  // namespace mobrel
