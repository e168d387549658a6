#include "mobrel/datalog/evaluate.h"

#include <utility>

#include "datalog/detail.h"

namespace mobrel {

namespace {

constexpr std::string_view kFallbackRuleId = "datalog";

// The display form of a constant head argument, or nothing for a variable or a missing one.
std::optional<std::string> head_constant(const Atom& head, std::size_t position) {
  if (position >= head.args.size()) return std::nullopt;
  const Term& term = head.args[position];
  if (term.kind != Term::Kind::Const) return std::nullopt;
  return term.value.display();
}

Verdict verdict_for(const DatalogRule& rule) {
  Verdict verdict;
  verdict.outcome = rule.head.predicate == "deny" ? Outcome::Deny : Outcome::Escalate;
  std::string rule_id = head_constant(rule.head, 1).value_or(std::string(kFallbackRuleId));
  std::optional<std::string> reason = head_constant(rule.head, 2);
  verdict.reason = reason ? std::move(*reason) : "Rule " + rule_id + " triggered";
  verdict.rule_id = std::move(rule_id);
  return verdict;
}

}  // namespace

std::optional<Verdict> evaluate_datalog(std::span<const DatalogRule> rules,
                                        const DatalogBuiltins& builtins) {
  bool any_decision = false;
  for (const DatalogRule& rule : rules)
    any_decision = any_decision || detail::is_decision_rule(rule);
  // Derived facts only matter to decision rules; without one there is nothing to find.
  if (!any_decision) return std::nullopt;

  // The graph's predicates that derivations read are filled; those only decision bodies
  // read are looked up as they ask.
  const detail::GraphPredicates read = detail::read_by(rules);
  const detail::GraphPredicates filled = detail::needed_by_derivations(rules);
  detail::FactBase facts = detail::build_base_facts(builtins, filled);
  detail::derive_to_fixpoint(rules, facts, builtins.call_event);
  const detail::GraphLookup graph(builtins,
                                  {read.event && !filled.event, read.dataflow && !filled.dataflow,
                                   read.traced && !filled.traced});
  if (const DatalogRule* rule =
          detail::first_holding_decision(rules, facts, builtins.call_event, &graph))
    return verdict_for(*rule);
  return std::nullopt;
}

}  // namespace mobrel
