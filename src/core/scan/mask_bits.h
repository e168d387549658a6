// Masks with one bit per byte of a 64-byte block, the currency of every one-pass kernel.
#pragma once

#include <cstdint>

namespace mobrel::detail {

using Mask = std::uint64_t;  // bit 0 is the block's first byte
inline constexpr unsigned kBlockSize = 64;

// Bits `bit` and up.
constexpr Mask from_bit(unsigned bit) { return bit >= 64 ? 0 : ~Mask{0} << bit; }

// Bit i: bit i - K of (previous, current) taken as one 128-bit mask, so that a look back
// crosses into the previous block.
template <int K>
constexpr Mask back(Mask current, Mask previous) {
  static_assert(K > 0 && K < 64);
  return (current << K) | (previous >> (64 - K));
}

}  // namespace mobrel::detail
