#include "graph/blake3_ready.h"

#include "graph/blake3_internals.h"

namespace mobrel::detail {

void blake3_ready() {
  // Asking for the SIMD degree runs the feature detection of the dispatcher. A function-local
  // static is initialised once, thread-safely, and afterwards costs one load and a branch.
  static const bool detected = (blake3_simd_degree(), true);
  (void)detected;
}

}  // namespace mobrel::detail
