// Internals of the Datalog evaluator: facts, the base facts and the semi-naive join that
// both derives facts to a fixpoint and tests the bodies of decision rules.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mobrel/datalog/evaluate.h"
#include "mobrel/datalog/rule.h"

namespace mobrel::detail {

// The name of the variable that always stands for the call being judged.
inline constexpr std::string_view kCallVariable = "A";

using Fact = std::vector<Value>;
struct FactHash {
  std::size_t operator()(const Fact& fact) const;
};
using FactSet = std::unordered_set<Fact, FactHash>;
using FactBase = std::unordered_map<std::string, FactSet>;

std::size_t hash_value(const Value& value);

// "deny" and "escalate" heads decide; every other rule derives facts.
bool is_decision_rule(const DatalogRule& rule);

// The facts drawn from the store, the trace index and the judged call. Every base
// predicate is present, even when it holds no tuple.
FactBase build_base_facts(const DatalogBuiltins& builtins);

// The same facts for judging with `rules`: a base predicate that no rule body reads cannot
// change what the rules derive or decide, so it is left empty. The graph's predicates cost
// time in proportion to the whole session on every call; rules about the call alone (its
// tool and parameters) then cost nothing of the kind.
FactBase build_base_facts(const DatalogBuiltins& builtins, std::span<const DatalogRule> rules);

// Adds every tuple that the derivation rules yield from `facts`, until no rule yields a
// new one. Decision rules are skipped.
void derive_to_fixpoint(std::span<const DatalogRule> rules, FactBase& facts, EventId call_event);

// The first decision rule, in list order, whose body holds in `facts`, or null. The facts
// are only read; the join keeps its lookup indexes beside them.
const DatalogRule* first_holding_decision(std::span<const DatalogRule> rules, FactBase& facts,
                                          EventId call_event);

}  // namespace mobrel::detail
