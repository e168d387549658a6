// A keyed hash for tables whose keys come from hostile input: SipHash-2-4 under a key drawn
// at random once per process, so that no input can be built to make its keys collide.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace mobrel::detail {

using SipKey = std::array<std::uint64_t, 2>;

// SipHash-2-4 of the bytes under the key.
std::uint64_t siphash24(const SipKey& key, std::string_view bytes);

// The process's random key, drawn on first use (thread-safe).
const SipKey& process_hash_key();

// SipHash-2-4 under the process's key.
inline std::uint64_t keyed_hash(std::string_view bytes) {
  return siphash24(process_hash_key(), bytes);
}

}  // namespace mobrel::detail
