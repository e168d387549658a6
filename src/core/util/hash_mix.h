// Combining hash values: folds `value` into `seed` so that order and every bit count.
#pragma once

#include <cstddef>

namespace mobrel::detail {

inline std::size_t hash_mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace mobrel::detail
