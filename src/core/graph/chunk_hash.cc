#include "graph/chunk_hash.h"

#include <bit>
#include <cstring>

#include "graph/blake3_internals.h"
#include "graph/blake3_ready.h"

namespace mobrel::detail {

Digest blake3_one_chunk(const std::uint8_t* bytes, std::size_t len) {
  blake3_ready();
  std::uint32_t words[8];
  std::memcpy(words, IV, sizeof(words));
  // A chunk has at least one block, the empty input one empty block.
  const std::size_t blocks = len == 0 ? 1 : (len + BLAKE3_BLOCK_LEN - 1) / BLAKE3_BLOCK_LEN;
  for (std::size_t b = 0; b + 1 < blocks; ++b)
    blake3_compress_in_place(words, bytes + b * BLAKE3_BLOCK_LEN, BLAKE3_BLOCK_LEN, 0,
                             b == 0 ? CHUNK_START : 0);
  // The final block is zero-padded and, the chunk being the whole input, carries ROOT: its
  // first 32 output bytes are the chaining value the compression leaves.
  std::uint8_t last[BLAKE3_BLOCK_LEN] = {};
  const std::size_t take = len - (blocks - 1) * BLAKE3_BLOCK_LEN;
  if (take > 0) std::memcpy(last, bytes + (blocks - 1) * BLAKE3_BLOCK_LEN, take);
  const auto flags = static_cast<std::uint8_t>((blocks == 1 ? CHUNK_START : 0) | CHUNK_END | ROOT);
  blake3_compress_in_place(words, last, static_cast<std::uint8_t>(take), 0, flags);
  Digest out;
  store_words(words, out.data());
  return out;
}

void store_words(const std::uint32_t words[8], std::uint8_t out[32]) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, words, 32);
    return;
  }
  for (std::size_t i = 0; i < 8; ++i)
    for (std::size_t b = 0; b < 4; ++b)
      out[4 * i + b] = static_cast<std::uint8_t>(words[i] >> 8 * b);
}

}  // namespace mobrel::detail
