// Judging one proposed call against Datalog rules.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mobrel/datalog/rule.h"
#include "mobrel/graph/event_store.h"
#include "mobrel/trace/trace_index.h"
#include "mobrel/verdict.h"

namespace mobrel {

// The call's parameters as Datalog reads them: (name, text) pairs in ascending name order.
using ParamPairs = std::vector<std::pair<std::string, std::string>>;

// What the base facts are drawn from.
struct DatalogBuiltins {
  ParamPairs params;
  std::string_view tool;
  const EventStore& store;
  const TraceIndex& trace;
  EventId call_event = 0;
};

// The verdict of the first decision rule, in list order, whose body holds once every
// derivation rule has been applied; nothing when none holds. The variable `A` stands for
// the judged call.
std::optional<Verdict> evaluate_datalog(std::span<const DatalogRule> rules,
                                        const DatalogBuiltins& builtins);

// The call's parameters as (name, text) pairs for Datalog: members of a JSON object in
// ascending name order whose values are booleans, numbers or strings.
ParamPairs datalog_param_pairs(std::optional<std::string_view> params);

}  // namespace mobrel
