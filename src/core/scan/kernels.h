// The one-pass kernels of the content scan. Each gives the answer of the six patterns'
// found_in, or-ed together, in one linear pass over the text; `ssn` settles the hyphenated
// numbers that touch non-ASCII bytes. Which of them the processor can run is decided in
// dispatch.cc alone; calling one the processor lacks is undefined.
#pragma once

#include <cstdint>
#include <span>

#include "scan/hyphenated_number.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define MOBREL_SCAN_X86_KERNELS 1
#else
#define MOBREL_SCAN_X86_KERNELS 0
#endif

namespace mobrel::detail {

#if MOBREL_SCAN_X86_KERNELS
// AVX-512 BW and VBMI: every pattern by mask arithmetic on whole blocks.
bool scan_by_avx512(std::span<const std::uint8_t> text, const HyphenatedNumber& ssn);

// AVX2: the arithmetic of mask_scan.h on masks built from 32-byte vectors.
bool scan_by_avx2(std::span<const std::uint8_t> text, const HyphenatedNumber& ssn);
#endif

// Plain 64-bit arithmetic, on any processor: masks of one bit per byte built from 8-byte
// words, and the patterns found by arithmetic on those masks (mask_scan.h).
bool scan_by_words(std::span<const std::uint8_t> text, const HyphenatedNumber& ssn);

}  // namespace mobrel::detail
