// Feeds arbitrary bytes to the UTF-8 check and to the content scan. Every scan kernel this
// processor runs must give the pattern-by-pattern reference's answer, and the UTF-8 check
// must agree with a decoder written from the table of well-formed byte sequences; any
// disagreement aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "scan/dispatch.h"
#include "scan/patterns.h"
#include "util/utf8.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The well-formed sequences: 00..7F; C2..DF 80..BF; E0 A0..BF 80..BF; E1..EC 80..BF 80..BF;
// ED 80..9F 80..BF; EE..EF 80..BF 80..BF; F0 90..BF 80..BF 80..BF; F1..F3 80..BF x3;
// F4 80..8F 80..BF 80..BF.
bool reference_utf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  const auto in = [&](std::size_t at, int lo, int hi) {
    return at < s.size() && s[at] >= lo && s[at] <= hi;
  };
  while (i < s.size()) {
    const int b = s[i];
    std::size_t length = 0;
    bool ok = false;
    if (b <= 0x7F) {
      length = 1, ok = true;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2, ok = in(i + 1, 0x80, 0xBF);
    } else if (b == 0xE0) {
      length = 3, ok = in(i + 1, 0xA0, 0xBF) && in(i + 2, 0x80, 0xBF);
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      length = 3, ok = in(i + 1, 0x80, 0xBF) && in(i + 2, 0x80, 0xBF);
    } else if (b == 0xED) {
      length = 3, ok = in(i + 1, 0x80, 0x9F) && in(i + 2, 0x80, 0xBF);
    } else if (b == 0xF0) {
      length = 4, ok = in(i + 1, 0x90, 0xBF) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF);
    } else if (b >= 0xF1 && b <= 0xF3) {
      length = 4, ok = in(i + 1, 0x80, 0xBF) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF);
    } else if (b == 0xF4) {
      length = 4, ok = in(i + 1, 0x80, 0x8F) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF);
    }
    if (!ok) return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  const bool valid = mobrel::detail::is_valid_utf8(bytes);
  check(valid == reference_utf8(bytes));
  // Character by character, the decoder finds a fault exactly where the whole check does.
  bool all_well_formed = true;
  for (std::size_t at = 0; at < size;) {
    mobrel::detail::DecodedChar c = mobrel::detail::decode_utf8_at(bytes, at);
    check(c.size >= 1 && c.size <= 4 && at + c.size <= size);
    all_well_formed &= c.well_formed;
    at += c.size;
  }
  check(all_well_formed == valid);

  const bool expected = mobrel::detail::matches_suspicious_by_pattern(bytes);
  for (mobrel::detail::Kernel kernel : mobrel::detail::available_kernels())
    check(mobrel::detail::scan_with(kernel, bytes) == expected);
  check(mobrel::matches_suspicious(bytes) == expected);
  return 0;
}
