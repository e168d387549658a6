#include "graph/blake3_tree.h"

#include <algorithm>
#include <bit>
#include <cstring>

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

namespace mobrel::detail {
namespace {

static_assert(kChunkLen == BLAKE3_CHUNK_LEN && kBlockLen == BLAKE3_BLOCK_LEN);
static_assert(sizeof(ChainingValue) == BLAKE3_OUT_LEN);

// Writes the eight words of a chaining value as its 32 little-endian bytes.
ChainingValue to_bytes(const std::uint32_t words[8]) {
  ChainingValue out;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out.data(), words, out.size());
  } else {
    for (std::size_t i = 0; i < 8; ++i)
      for (std::size_t b = 0; b < 4; ++b)
        out[4 * i + b] = static_cast<std::uint8_t>(words[i] >> 8 * b);
  }
  return out;
}

// One parent node through the library's dispatcher. Calling the portable compression
// directly instead, for the few single blocks a hash still compresses, took more instructions
// and was not faster in the benchmarks.
ChainingValue parent(const ChainingValue& left, const ChainingValue& right, std::uint8_t flags) {
  std::uint8_t block[kBlockLen];
  std::memcpy(block, left.data(), left.size());
  std::memcpy(block + left.size(), right.data(), right.size());
  std::uint32_t words[8];
  std::memcpy(words, IV, sizeof(words));
  blake3_compress_in_place(words, block, kBlockLen, 0, static_cast<std::uint8_t>(PARENT | flags));
  return to_bytes(words);
}

// The number of blocks before the final one of a chunk of len bytes (a chunk has at least one
// block, the empty input one empty block).
std::size_t blocks_before_final(std::size_t len) { return len == 0 ? 0 : (len - 1) / kBlockLen; }

}  // namespace

void blake3_ready() {
  // Asking for the SIMD degree runs the feature detection of the dispatcher. A function-local
  // static is initialised once, thread-safely, and afterwards costs one load and a branch.
  static const bool detected = (blake3_simd_degree(), true);
  (void)detected;
}

ChunkState::ChunkState(std::uint64_t counter) : counter_(counter) {
  std::memcpy(words_.data(), IV, sizeof(words_));
}

void ChunkState::absorb(const std::uint8_t* chunk, std::size_t end) {
  for (; blocks_ < end; ++blocks_)
    blake3_compress_in_place(words_.data(), chunk + blocks_ * kBlockLen, kBlockLen, counter_,
                             blocks_ == 0 ? CHUNK_START : 0);
}

ChainingValue ChunkState::finish_with(const std::uint8_t* block, std::size_t len,
                                      std::uint8_t flags) const {
  std::uint8_t padded[kBlockLen] = {};
  if (len > 0) std::memcpy(padded, block, len);
  std::uint32_t words[8];
  std::memcpy(words, words_.data(), sizeof(words));
  flags |= CHUNK_END;
  if (blocks_ == 0) flags |= CHUNK_START;
  blake3_compress_in_place(words, padded, static_cast<std::uint8_t>(len), counter_, flags);
  return to_bytes(words);
}

ChainingValue ChunkState::finish(const std::uint8_t* block, std::size_t len) const {
  return finish_with(block, len, 0);
}

Digest ChunkState::finish_root(const std::uint8_t* block, std::size_t len) const {
  // With ROOT, the first 32 output bytes are the chaining value the compression leaves.
  return finish_with(block, len, ROOT);
}

Digest blake3_one_chunk(const std::uint8_t* bytes, std::size_t len) {
  blake3_ready();
  ChunkState state;
  const std::size_t before_final = blocks_before_final(len);
  state.absorb(bytes, before_final);
  const std::size_t offset = before_final * kBlockLen;
  return state.finish_root(bytes + offset, len - offset);
}

ChainingValue chunk_value(const std::uint8_t* bytes, std::size_t len, std::uint64_t counter) {
  ChunkState state(counter);
  const std::size_t before_final = blocks_before_final(len);
  state.absorb(bytes, before_final);
  const std::size_t offset = before_final * kBlockLen;
  return state.finish(bytes + offset, len - offset);
}

void full_chunk_values(const std::uint8_t* const* chunks, std::size_t count, std::uint64_t counter,
                       ChainingValue* out) {
  blake3_hash_many(chunks, count, kChunkLen / kBlockLen, IV, counter, true, 0, CHUNK_START,
                   CHUNK_END, out->data());
}

void parent_values(const std::uint8_t* const* children, std::size_t count, ChainingValue* out) {
  blake3_hash_many(children, count, 1, IV, 0, false, PARENT, 0, 0, out->data());
}

ChainingValue parent_value(const ChainingValue& left, const ChainingValue& right) {
  return parent(left, right, 0);
}

Digest root_value(const ChainingValue& left, const ChainingValue& right) {
  return parent(left, right, ROOT);
}

}  // namespace mobrel::detail
