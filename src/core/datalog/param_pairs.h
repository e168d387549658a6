// The call's parameters as Datalog's (name, text) pairs, from members already read.
#pragma once

#include <span>
#include <string_view>

#include "json/json_reader.h"
#include "mobrel/datalog/evaluate.h"

namespace mobrel::detail {

// The pairs of the object whose members json::top_level_members read: scalar members in
// ascending name order, a repeated name taken at its later value.
ParamPairs param_pairs_of(std::span<const std::string_view> keys,
                          std::span<const json::ScalarValue> values);

}  // namespace mobrel::detail
