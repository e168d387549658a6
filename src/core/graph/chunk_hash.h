// BLAKE3 of inputs that fit in one 1 KiB chunk, straight from the library's compression
// function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mobrel/graph/event_record.h"

namespace mobrel::detail {

// The largest input the one-chunk hash takes.
inline constexpr std::size_t kOneChunk = 1024;

// BLAKE3 (unkeyed, 32-byte output) of len <= kOneChunk bytes. Equal to a plain hasher fed
// the same bytes; it skips the hasher's state setup and its extendable-output finalisation,
// which cost about as much as the compressions themselves for short inputs such as tool
// parameters and chat messages.
Digest blake3_one_chunk(const std::uint8_t* bytes, std::size_t len);

// Writes the eight words of a chaining value as its 32 little-endian bytes.
void store_words(const std::uint32_t words[8], std::uint8_t out[32]);

}  // namespace mobrel::detail
