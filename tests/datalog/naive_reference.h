// The plain, naive Datalog evaluation, kept only as a reference for the evaluator's own
// semi-naive join: bindings by name, atoms matched one after another against every tuple,
// and every derivation rule re-joined against all facts until a pass adds nothing.
#pragma once

#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "datalog/detail.h"

namespace mobrel::reference {

using detail::Fact;
using detail::FactBase;
using Bindings = std::unordered_map<std::string, Value>;

// Matches one atom's arguments against one tuple, extending `bindings`. The variable `A`
// only ever matches the judged call.
inline bool unify_atom(std::span<const Term> args, const Fact& tuple, Bindings& bindings,
                       EventId call_event) {
  if (args.size() != tuple.size()) return false;
  const Value call = Value::Id(call_event);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Term& arg = args[i];
    const Value& actual = tuple[i];
    if (arg.kind == Term::Kind::Const) {
      if (!(arg.value == actual)) return false;
      continue;
    }
    if (arg.var == detail::kCallVariable && !(actual == call)) return false;
    auto [slot, inserted] = bindings.try_emplace(arg.var, actual);
    if (!inserted && !(slot->second == actual)) return false;
  }
  return true;
}

// Whether some tuples satisfy all atoms in order; on success `bindings` holds the first
// such binding found, on failure it is unchanged.
inline bool body_matches(std::span<const Atom> atoms, const FactBase& facts, Bindings& bindings,
                         EventId call_event) {
  if (atoms.empty()) return true;
  const Atom& first = atoms.front();
  auto found = facts.find(first.predicate);
  if (found == facts.end()) return false;
  for (const Fact& tuple : found->second) {
    Bindings extended = bindings;
    if (unify_atom(first.args, tuple, extended, call_event) &&
        body_matches(atoms.subspan(1), facts, extended, call_event)) {
      bindings = std::move(extended);
      return true;
    }
  }
  return false;
}

// Every pass joins every derivation rule against all facts, until a pass adds nothing.
inline FactBase plain_fixpoint(std::span<const DatalogRule> rules, FactBase facts, EventId call) {
  for (bool changed = true; changed;) {
    changed = false;
    for (const DatalogRule& r : rules) {
      if (detail::is_decision_rule(r)) continue;
      std::vector<Bindings> rows(1);
      for (const Atom& a : r.body) {
        std::vector<Bindings> next;
        auto set = facts.find(a.predicate);
        if (set != facts.end()) {
          for (const Bindings& row : rows) {
            for (const Fact& tuple : set->second) {
              Bindings extended = row;
              if (unify_atom(a.args, tuple, extended, call)) next.push_back(std::move(extended));
            }
          }
        }
        rows = std::move(next);
        if (rows.empty()) break;
      }
      for (const Bindings& row : rows) {
        Fact tuple;
        bool complete = true;
        for (const Term& t : r.head.args) {
          if (t.kind == Term::Kind::Const) {
            tuple.push_back(t.value);
          } else if (auto bound = row.find(t.var); bound != row.end()) {
            tuple.push_back(bound->second);
          } else {
            complete = false;
          }
        }
        if (complete && facts[r.head.predicate].insert(tuple).second) changed = true;
      }
    }
  }
  return facts;
}

// The first decision rule whose body matches with `A` bound to the call, or null.
inline const DatalogRule* plain_decision(std::span<const DatalogRule> rules, const FactBase& facts,
                                         EventId call) {
  for (const DatalogRule& r : rules) {
    if (!detail::is_decision_rule(r)) continue;
    Bindings bindings{{std::string(detail::kCallVariable), Value::Id(call)}};
    if (body_matches(r.body, facts, bindings, call)) return &r;
  }
  return nullptr;
}

}  // namespace mobrel::reference
