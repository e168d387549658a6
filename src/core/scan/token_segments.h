// Compact tokens followed across 64-byte blocks, from run end to run end, on the masks the
// AVX-512 kernel computes (the other kernels carry token segments in mask_scan.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "scan/mask_bits.h"
#include "scan/pattern_table.h"

namespace mobrel::detail {

class TokenSegments {
 public:
  // Non-zero while a segment is open at the end of the last block walked; kernels fold it
  // into their one test of whether a block needs a closer look.
  unsigned open() const { return open_; }

  // One block at `base` of `text`. A first segment is open from a qualified start (a bit of
  // `token_starts`) to the end of its run; there a full stop and the marker open the second
  // segment, which completes a match if its own run ends at a full stop. `run_ends` has a
  // bit where a run of the token's characters ends; `dots`, where a full stop is. Returns
  // whether a token completes in this block.
  bool walk(std::span<const std::uint8_t> text, std::size_t base, Mask token_starts, Mask run_ends,
            Mask dots) {
    unsigned from = 0;
    while (from < kBlockSize) {
      if (open_ == 0) {
        const Mask next = token_starts & from_bit(from);
        if (next == 0) break;
        from = static_cast<unsigned>(__builtin_ctzll(next));
        open_ = kFirstSegment;
      }
      const Mask ends = run_ends & from_bit(from);
      // A run that goes on into the next block keeps its segment open. (Starts inside an
      // open second segment need no record: that run matches if it ends at a full stop,
      // and cannot be a first segment otherwise.)
      if (ends == 0) break;
      const auto end = static_cast<unsigned>(__builtin_ctzll(ends));
      const bool dot = ((dots >> end) & 1) != 0;
      if ((open_ & kSecondSegment) != 0 && dot) return true;
      // A second segment that ends without a full stop cannot be a first one either.
      open_ = (open_ & kFirstSegment) != 0 && dot && marker_at(text, base + end + 1)
                  ? kSecondSegment
                  : 0;
      from = end + 1;
    }
    return false;
  }

 private:
  static bool marker_at(std::span<const std::uint8_t> text, std::size_t pos) {
    return pos + kToken.marker.size() <= text.size() &&
           std::memcmp(text.data() + pos, kToken.marker.data(), kToken.marker.size()) == 0;
  }

  static constexpr unsigned kFirstSegment = 1;
  static constexpr unsigned kSecondSegment = 2;
  unsigned open_ = 0;
};

}  // namespace mobrel::detail
