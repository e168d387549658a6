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

// The graph's base predicates (event, dataflow, traced), each filled or not.
struct GraphPredicates {
  bool event = true;
  bool dataflow = true;
  bool traced = true;
};

// The graph's predicates that some body of `rules` reads.
GraphPredicates read_by(std::span<const DatalogRule> rules);

// The graph's predicates that derivation rules need filled: those their bodies read, and
// those that are also their heads and that a decision body reads (the decision then sees
// derived and recorded tuples together).
GraphPredicates needed_by_derivations(std::span<const DatalogRule> rules);

// The facts drawn from the store, the trace index and the judged call. Every base
// predicate is present, even when it holds no tuple.
FactBase build_base_facts(const DatalogBuiltins& builtins);

// The same facts with only the graph's predicates in `fill` filled (the call's own
// predicates always are).
FactBase build_base_facts(const DatalogBuiltins& builtins, GraphPredicates fill);

// The same facts for judging with `rules`: a base predicate that no rule body reads cannot
// change what the rules derive or decide, so it is left empty. The graph's predicates cost
// time in proportion to the whole session on every call; rules about the call alone (its
// tool and parameters) then cost nothing of the kind.
FactBase build_base_facts(const DatalogBuiltins& builtins, std::span<const DatalogRule> rules);

// The tuples of graph predicates left unfilled, looked up when a decision body asks for them.
// Filled, `dataflow` holds one tuple per input of every event: when every event derives from
// every earlier one, the square of the session, on every call. A body that names the event
// at one end of the edge (the judged call, say) needs only that event's edges.
class GraphLookup {
 public:
  GraphLookup(const DatalogBuiltins& builtins, GraphPredicates served)
      : builtins_(builtins), served_(served) {}

  // Whether the predicate is one this answers (and the fact base leaves empty).
  bool serves(std::string_view predicate) const;

  // Appends the tuples whose value at `position` equals `value`, each once. False when the
  // lookup would need the whole predicate (a label without its event); `out` is unchanged.
  bool lookup(std::string_view predicate, std::size_t position, const Value& value,
              std::vector<Fact>& out) const;

  // The whole predicate.
  void fill(std::string_view predicate, FactSet& out) const;

 private:
  const DatalogBuiltins& builtins_;
  GraphPredicates served_;
};

// Adds every tuple that the derivation rules yield from `facts`, until no rule yields a
// new one. Decision rules are skipped.
void derive_to_fixpoint(std::span<const DatalogRule> rules, FactBase& facts, EventId call_event);

// The first decision rule, in list order, whose body holds in `facts`, or null. The facts
// are only read; the join keeps its lookup indexes beside them. With `graph`, the predicates
// it serves are looked up there as the bodies ask, and filled into `facts` only when a body
// needs one whole.
const DatalogRule* first_holding_decision(std::span<const DatalogRule> rules, FactBase& facts,
                                          EventId call_event, const GraphLookup* graph = nullptr);

}  // namespace mobrel::detail
