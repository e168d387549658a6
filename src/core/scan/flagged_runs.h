// The exact, scalar half of the AVX2 and 64-bit-word kernels. Their block masks flag the
// few places where a pattern may occur: bytes inside long runs of key characters, the ends
// of long base64url runs, hyphens between possible digits. Each flagged run is examined
// once, and each flagged hyphen costs a bounded look around it, so the scan stays linear
// whatever the text holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "scan/hyphenated_number.h"
#include "scan/mask_bits.h"
#include "scan/pattern_table.h"

namespace mobrel::detail {

class FlaggedRuns {
 public:
  FlaggedRuns(std::span<const std::uint8_t> text, const HyphenatedNumber& ssn)
      : text_(text), ssn_(ssn) {}

  // Whether a match is among the places flagged in the block at `base`: `keys` holds bytes
  // inside runs long enough for a key or a hex string, `run_ends` the last bytes of runs
  // long enough for most of a token's first segment, `hyphens` the hyphens that may start
  // a hyphenated number. Blocks come in text order.
  bool block_matches(std::size_t base, Mask keys, Mask run_ends, Mask hyphens);

 private:
  bool hyphen_matches(std::size_t hyphen) const;
  bool ascii_number_at(std::size_t hyphen) const;
  bool run_matches(std::size_t pos);
  bool prefixed_run_in(std::size_t begin, std::size_t end) const;
  bool hex_run_in(std::size_t begin, std::size_t end) const;
  bool key_in(std::size_t begin, std::size_t end, const PrefixedRunSpec& key, char rare,
              std::uint8_t body) const;
  bool marker_at(std::size_t pos) const;
  bool token_starts_in(std::size_t begin, std::size_t end) const;

  std::span<const std::uint8_t> text_;
  const HyphenatedNumber& ssn_;
  // Runs before this byte have been examined.
  std::size_t examined_until_ = 0;
};

}  // namespace mobrel::detail
