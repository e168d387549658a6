// Facts, and the base facts of a Datalog judgment: the provenance graph and the call, as
// tuples.
#include <functional>
#include <unordered_set>

#include "datalog/detail.h"
#include "util/hash_mix.h"

namespace mobrel::detail {

// Mixing in a different tag for text and for ids keeps a text and an id whose underlying hashes
// happen to be equal from landing on the same value.
std::size_t hash_value(const Value& value) {
  if (value.kind == Value::Kind::Text) return hash_mix(1, std::hash<std::string>{}(value.text));
  return hash_mix(2, std::hash<std::uint64_t>{}(value.id));
}

// Seeding with the length makes tuples of different arity hash apart even when their values mix to
// the same result.
std::size_t FactHash::operator()(const Fact& fact) const {
  std::size_t seed = fact.size();
  for (const Value& value : fact) seed = hash_mix(seed, hash_value(value));
  return seed;
}

bool is_decision_rule(const DatalogRule& rule) {
  return rule.head.predicate == "deny" || rule.head.predicate == "escalate";
}

namespace {

// Only ever sets flags, never clears them; a predicate other than the three graph names leaves the
// set unchanged.
void mark(GraphPredicates& set, std::string_view predicate) {
  set.event = set.event || predicate == "event";
  set.dataflow = set.dataflow || predicate == "dataflow";
  set.traced = set.traced || predicate == "traced";
}

bool holds(const GraphPredicates& set, std::string_view predicate) {
  return (predicate == "event" && set.event) || (predicate == "dataflow" && set.dataflow) ||
         (predicate == "traced" && set.traced);
}

// Ids run densely from zero to the store's size, but an id with no stored event gets no tuple.
void fill_event(const EventStore& store, FactSet& out) {
  for (EventId id = 0; id < store.size(); ++id)
    if (store.find(id) != nullptr) out.insert({Value::Id(id)});
}

void fill_dataflow(const EventStore& store, FactSet& out) {
  store.for_each_edge([&](const Edge& edge) {
    if (edge.kind == EdgeKind::DataFlow) out.insert({Value::Id(edge.from), Value::Id(edge.to)});
  });
}

// Appends to `out` without clearing it, so callers that reuse one buffer must empty it themselves.
void add_labels(const DatalogBuiltins& builtins, EventId id, std::vector<Fact>& out) {
  builtins.trace.for_each_label(id, [&](std::string_view label) {
    out.push_back({Value::Id(id), Value::Text(std::string(label))});
  });
}

// One buffer serves every event: it is moved into the set and cleared before the next event's
// labels.
void fill_traced(const DatalogBuiltins& builtins, FactSet& out) {
  std::vector<Fact> labels;
  for (EventId id = 0; id < builtins.store.size(); ++id) {
    if (builtins.store.find(id) == nullptr) continue;
    add_labels(builtins, id, labels);
    for (Fact& fact : labels) out.insert(std::move(fact));
    labels.clear();
  }
}

}  // namespace

GraphPredicates read_by(std::span<const DatalogRule> rules) {
  GraphPredicates read{false, false, false};
  for (const DatalogRule& rule : rules)
    for (const Atom& atom : rule.body) mark(read, atom.predicate);
  return read;
}

// A graph predicate that a derivation writes and a decision reads must be filled, because the join
// would otherwise ask the graph for it and see only recorded tuples, missing the derived ones.
GraphPredicates needed_by_derivations(std::span<const DatalogRule> rules) {
  GraphPredicates read_by_derivations{false, false, false};
  GraphPredicates derived{false, false, false};
  GraphPredicates read_by_decisions{false, false, false};
  for (const DatalogRule& rule : rules) {
    const bool decision = is_decision_rule(rule);
    if (!decision) mark(derived, rule.head.predicate);
    for (const Atom& atom : rule.body)
      mark(decision ? read_by_decisions : read_by_derivations, atom.predicate);
  }
  // For example, a derivation reading `event` and a decision reading only `traced`, which nothing
  // derives, gives event true, dataflow false, traced false; `traced` is then looked up on demand.
  return {read_by_derivations.event || (derived.event && read_by_decisions.event),
          read_by_derivations.dataflow || (derived.dataflow && read_by_decisions.dataflow),
          read_by_derivations.traced || (derived.traced && read_by_decisions.traced)};
}

FactBase build_base_facts(const DatalogBuiltins& builtins, GraphPredicates fill) {
  FactBase facts;
  // Entered up front so that each predicate exists even when nothing fills it.
  FactSet& event = facts["event"];
  FactSet& dataflow = facts["dataflow"];
  FactSet& traced = facts["traced"];
  FactSet& tool_call = facts["tool_call"];
  FactSet& tool_id = facts["tool_id"];
  FactSet& param = facts["param"];

  if (fill.event) fill_event(builtins.store, event);
  if (fill.dataflow) fill_dataflow(builtins.store, dataflow);
  if (fill.traced) fill_traced(builtins, traced);

  // The call's own predicates are filled whatever `fill` says: one `tool_call` tuple, one
  // `tool_id` tuple, and one `param` tuple per parameter key.
  const Value call = Value::Id(builtins.call_event);
  tool_call.insert({call});
  tool_id.insert({call, Value::Text(std::string(builtins.tool))});
  for (const auto& [key, value] : builtins.params) {
    param.insert({call, Value::Text(key), Value::Text(value)});
  }
  return facts;
}

// Default flags are all true, so this form fills every graph predicate.
FactBase build_base_facts(const DatalogBuiltins& builtins) {
  return build_base_facts(builtins, GraphPredicates{});
}

// Derivation and decision bodies both count here, so anything either reads is filled.
FactBase build_base_facts(const DatalogBuiltins& builtins, std::span<const DatalogRule> rules) {
  return build_base_facts(builtins, read_by(rules));
}

bool GraphLookup::serves(std::string_view predicate) const { return holds(served_, predicate); }

bool GraphLookup::lookup(std::string_view predicate, std::size_t position, const Value& value,
                         std::vector<Fact>& out) const {
  const EventStore& store = builtins_.store;
  // Position 1 of `traced` is a label; finding the events that carry it would mean scanning them
  // all, so the caller is told to fill the whole predicate.
  if (predicate == "traced" && position == 1) return false;
  // Every position asked about here holds an event id: a text matches nothing.
  if (value.kind != Value::Kind::Id) return true;
  const EventId id = value.id;
  if (predicate == "event" && position == 0) {
    if (store.find(id) != nullptr) out.push_back({value});
  } else if (predicate == "traced" && position == 0) {
    if (store.find(id) != nullptr) add_labels(builtins_, id, out);
  } else if (predicate == "dataflow" && position == 1) {  // its inputs, a repeated one once
    std::unordered_set<EventId> seen;
    store.for_each_parent(id, [&](EventId from) {
      if (seen.insert(from).second) out.push_back({Value::Id(from), value});
    });
  } else if (predicate == "dataflow" && position == 0) {  // the events that name it
    std::unordered_set<EventId> seen;
    store.for_each_child(id, [&](EventId to) {
      if (seen.insert(to).second) out.push_back({value, Value::Id(to)});
    });
  }
  return true;
}

// A predicate outside the three graph names leaves `out` unchanged.
void GraphLookup::fill(std::string_view predicate, FactSet& out) const {
  if (predicate == "event") fill_event(builtins_.store, out);
  if (predicate == "dataflow") fill_dataflow(builtins_.store, out);
  if (predicate == "traced") fill_traced(builtins_, out);
}

}  // namespace mobrel::detail
