// The BLAKE3 tree's building blocks, for code that assembles BLAKE3 trees itself: chunk and
// parent chaining values, the root, and the hash of one chunk. The BLAKE3 library's private
// header stays inside blake3_tree.cc.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "mobrel/graph/event_record.h"

namespace mobrel::detail {

inline constexpr std::size_t kChunkLen = 1024;
inline constexpr std::size_t kBlockLen = 64;
// The largest input blake3_one_chunk takes.
inline constexpr std::size_t kOneChunk = kChunkLen;

// The 32-byte chaining value of a chunk or of a subtree of chunks.
using ChainingValue = std::array<std::uint8_t, 32>;

// The BLAKE3 dispatcher detects processor features lazily, on the first hash, and stores the
// result in an unsynchronised global: two threads hashing for the first time race on it.
// Every hashing entry point calls this first; the detection then runs exactly once, and the
// later reads only ever see the stored value.
void blake3_ready();

// BLAKE3 (unkeyed, 32-byte output) of len <= kOneChunk bytes. Equal to a plain hasher fed
// the same bytes; it skips the hasher's state setup and its extendable-output finalisation,
// which cost about as much as the compressions themselves for short inputs such as tool
// parameters and chat messages.
Digest blake3_one_chunk(const std::uint8_t* bytes, std::size_t len);

// The (non-root) chaining value of chunk `counter` holding len bytes, 0 < len <= kChunkLen.
ChainingValue chunk_value(const std::uint8_t* bytes, std::size_t len, std::uint64_t counter);

// Chaining values of `count` full chunks numbered counter, counter + 1, ..., chunk k read from
// chunks[k] and its value written to out[k]; one SIMD pass over several chunks at once.
void full_chunk_values(const std::uint8_t* const* chunks, std::size_t count, std::uint64_t counter,
                       ChainingValue* out);

// Chaining values of `count` parent nodes, node k's two children being the 64 contiguous
// bytes at children[k]; one SIMD pass over several nodes at once.
void parent_values(const std::uint8_t* const* children, std::size_t count, ChainingValue* out);

ChainingValue parent_value(const ChainingValue& left, const ChainingValue& right);
// The hash of an input of more than one chunk, from its root's two children.
Digest root_value(const ChainingValue& left, const ChainingValue& right);

// One chunk compressed block by block. Invariant: words_ is the chaining state of chunk
// counter_ after its first blocks_ blocks, all full and none of them the chunk's final block.
class ChunkState {
 public:
  explicit ChunkState(std::uint64_t counter = 0);

  std::uint64_t counter() const { return counter_; }
  std::size_t blocks() const { return blocks_; }

  // Compresses blocks [blocks(), end) of the chunk starting at `chunk`, none the final one.
  void absorb(const std::uint8_t* chunk, std::size_t end);
  // The chaining value with the chunk's final block, len <= kBlockLen bytes at `block`
  // (zero-padded), which follows block blocks(); the state itself stays as it is.
  ChainingValue finish(const std::uint8_t* block, std::size_t len) const;
  // The same for a chunk that is the whole input (chunk 0): its hash.
  Digest finish_root(const std::uint8_t* block, std::size_t len) const;

 private:
  ChainingValue finish_with(const std::uint8_t* block, std::size_t len, std::uint8_t flags) const;

  std::array<std::uint32_t, 8> words_;
  std::uint64_t counter_;
  std::size_t blocks_ = 0;
};

}  // namespace mobrel::detail
