// Reading a policy document's root node into rules, by the policy model's reading rules.
#pragma once

#include <vector>

#include "mobrel/policy/positions.h"
#include "mobrel/policy/types.h"
#include "yaml/reader.h"

namespace mobrel::detail {

// Reads the document's root node as a policy document. False at the first fault, which
// `reader` then holds. `positions`, when given, receives where the rules and the keys
// were found; after a fault it holds what was found before it.
bool read_policy_document(NodeReader& reader, std::vector<PolicyRule>& rules,
                          PolicyPositions* positions = nullptr);

}  // namespace mobrel::detail
