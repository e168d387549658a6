// The call's parameters as Datalog's (name, text) pairs, from members already read.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json_reader.h"

namespace mobrel::detail {

// The pairs of the object whose members json::top_level_members read: scalar members in
// ascending name order, a repeated name taken at its later value.
std::vector<std::pair<std::string, std::string>> param_pairs_of(
    std::span<const std::string_view> keys, std::span<const json::ScalarValue> values);

}  // namespace mobrel::detail
