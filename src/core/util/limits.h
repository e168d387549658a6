// Limits that guard against hostile input and are shared by more than one reader. Each is
// checked before the work it bounds.
#pragma once

#include <cstddef>

#include "mobrel/limits.h"

namespace mobrel::detail {

// YAML collections may nest this deep, counting the root collection as the first. The
// event collector stops a document there, and the node reader holds aliases (which can
// nest an anchored node inside itself) to the same depth.
inline constexpr std::size_t kMaxYamlNesting = 128;

// Nesting that every reader of host JSON accepts (mobrel/limits.h).
using mobrel::kMaxJsonDepth;

}  // namespace mobrel::detail
