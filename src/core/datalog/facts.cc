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

FactBase build_base_facts(const DatalogBuiltins& builtins) {
  FactBase facts;
  // Entered up front so that each predicate exists even when nothing fills it.
  FactSet& event = facts["event"];
  FactSet& dataflow = facts["dataflow"];
  FactSet& traced = facts["traced"];
  FactSet& tool_call = facts["tool_call"];
  FactSet& tool_id = facts["tool_id"];
  FactSet& param = facts["param"];

  const EventStore& store = builtins.store;
  for (EventId id = 0; id < store.size(); ++id) {
    if (store.find(id) != nullptr) event.insert({Value::Id(id)});
  }
  store.for_each_edge([&](const Edge& edge) {
    if (edge.kind == EdgeKind::DataFlow)
      dataflow.insert({Value::Id(edge.from), Value::Id(edge.to)});
  });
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

}  // namespace mobrel::detail
