// Facts, and the base facts of a Datalog judgment: the provenance graph and the call, as
// tuples.
#include <functional>

#include "datalog/detail.h"
#include "util/hash_mix.h"

namespace mobrel::detail {

std::size_t hash_value(const Value& value) {
  if (value.kind == Value::Kind::Text) return hash_mix(1, std::hash<std::string>{}(value.text));
  return hash_mix(2, std::hash<std::uint64_t>{}(value.id));
}

std::size_t FactHash::operator()(const Fact& fact) const {
  std::size_t seed = fact.size();
  for (const Value& value : fact) seed = hash_mix(seed, hash_value(value));
  return seed;
}

bool is_decision_rule(const DatalogRule& rule) {
  return rule.head.predicate == "deny" || rule.head.predicate == "escalate";
}

namespace {

// Which of the graph's base predicates are filled; those of the call (tool_call, tool_id,
// param) are a handful of tuples and always are.
struct BasePredicates {
  bool event = true;
  bool dataflow = true;
  bool traced = true;
};

BasePredicates read_by(std::span<const DatalogRule> rules) {
  BasePredicates read{false, false, false};
  for (const DatalogRule& rule : rules)
    for (const Atom& atom : rule.body) {
      read.event = read.event || atom.predicate == "event";
      read.dataflow = read.dataflow || atom.predicate == "dataflow";
      read.traced = read.traced || atom.predicate == "traced";
    }
  return read;
}

FactBase build(const DatalogBuiltins& builtins, BasePredicates fill) {
  FactBase facts;
  // Entered up front so that each predicate exists even when nothing fills it.
  FactSet& event = facts["event"];
  FactSet& dataflow = facts["dataflow"];
  FactSet& traced = facts["traced"];
  FactSet& tool_call = facts["tool_call"];
  FactSet& tool_id = facts["tool_id"];
  FactSet& param = facts["param"];

  const EventStore& store = builtins.store;
  if (fill.event)
    for (EventId id = 0; id < store.size(); ++id) {
      if (store.find(id) != nullptr) event.insert({Value::Id(id)});
    }
  if (fill.dataflow)
    store.for_each_edge([&](const Edge& edge) {
      if (edge.kind == EdgeKind::DataFlow)
        dataflow.insert({Value::Id(edge.from), Value::Id(edge.to)});
    });
  if (fill.traced)
    for (EventId id = 0; id < store.size(); ++id) {
      if (store.find(id) == nullptr) continue;
      builtins.trace.for_each_label(id, [&](std::string_view label) {
        traced.insert({Value::Id(id), Value::Text(std::string(label))});
      });
    }

  const Value call = Value::Id(builtins.call_event);
  tool_call.insert({call});
  tool_id.insert({call, Value::Text(std::string(builtins.tool))});
  for (const auto& [key, value] : builtins.params) {
    param.insert({call, Value::Text(key), Value::Text(value)});
  }
  return facts;
}

}  // namespace

FactBase build_base_facts(const DatalogBuiltins& builtins) {
  return build(builtins, BasePredicates{});
}

FactBase build_base_facts(const DatalogBuiltins& builtins, std::span<const DatalogRule> rules) {
  return build(builtins, read_by(rules));
}

}  // namespace mobrel::detail
