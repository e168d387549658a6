// Limits on what hosts hand to the engine, for C++ programs that read host input themselves.
#pragma once

#include <cstddef>

#include "mobrel.h"

namespace mobrel {

// The longest byte range any call accepts.
inline constexpr std::size_t kMaxHostBytes = MOBREL_MAX_BYTES;

// The longest explanation text handed out; a longer one is refused, not built.
inline constexpr std::size_t kMaxExplanationBytes = MOBREL_MAX_EXPLANATION_BYTES;

// Nesting that every reader of host JSON accepts: 127 levels of arrays and objects.
inline constexpr std::size_t kMaxJsonDepth = 127;

}  // namespace mobrel
