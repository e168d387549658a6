// The BLAKE3 C library's own building blocks (compression functions, tree flags, IV) for code
// that assembles BLAKE3 trees itself. Include only from .cc files of this folder.
#pragma once

// The C header includes these itself; including them here first keeps the standard and
// intrinsics headers out of the extern "C" block below (their include guards skip them there).
#include <assert.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

extern "C" {
#include <blake3_impl.h>
}

#undef INLINE
