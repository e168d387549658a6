// One-time setup of the BLAKE3 library before any thread hashes.
#pragma once

namespace mobrel::detail {

// The BLAKE3 dispatcher detects processor features lazily, on the first hash, and stores the
// result in an unsynchronised global: two threads hashing for the first time race on it.
// Every hashing entry point calls this first; the detection then runs exactly once, and the
// later reads only ever see the stored value.
void blake3_ready();

}  // namespace mobrel::detail
