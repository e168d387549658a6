#include "graph/blake3_ready.h"

#include <mutex>

#include "graph/blake3_internals.h"

namespace mobrel::detail {

void blake3_ready() {
  static std::once_flag detected;
  // Asking for the SIMD degree runs the feature detection of the dispatcher.
  std::call_once(detected, [] { (void)blake3_simd_degree(); });
}

}  // namespace mobrel::detail
