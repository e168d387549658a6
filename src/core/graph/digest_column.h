// An append-only column of 32-byte digests, and BLAKE3 hashes of "some prefix bytes followed by
// the first digests of the column" that reuse the work of earlier hashes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mobrel/graph/event_record.h"

namespace mobrel {

// Integrity digests of a session's events derive from every earlier event: the bytes hashed for
// event n are its own fields followed by digests 0..n-1. Hashed plainly that costs time
// proportional to the session for every event. BLAKE3 is a tree over 1 KiB chunks whose chunk
// counters depend only on position, so for a fixed prefix length every complete chunk inside
// the digest region, and every complete aligned subtree of such chunks, has the same chaining
// value for every later hash. The column remembers those chaining values for a few recently
// used prefix lengths and extends them as the column grows; a hash then compresses only the
// chunks holding the prefix, the last chunk and the parents along the two edges of the tree.
//
// Not safe for concurrent use: hash() updates the remembered chaining values.
class DigestColumn {
 public:
  // How many distinct prefix lengths keep their chaining values; the least recently used
  // length is forgotten first.
  static constexpr std::size_t kDefaultCachedLengths = 8;

  explicit DigestColumn(std::size_t cached_lengths = kDefaultCachedLengths);

  void append(const Digest& digest) { digests_.push_back(digest); }
  void reserve(std::size_t count) { digests_.reserve(count); }
  std::size_t capacity() const { return digests_.capacity(); }
  std::size_t size() const { return digests_.size(); }
  std::span<const Digest> digests() const { return digests_; }
  const Digest& operator[](std::size_t index) const { return digests_[index]; }

  // BLAKE3 (unkeyed, 32-byte output) of prefix || digests()[0..count), equal to one plain
  // BLAKE3 hasher fed the same bytes. count must not exceed size(); a larger count is a
  // broken invariant and ends the process.
  Digest hash(std::span<const std::uint8_t> prefix, std::size_t count);
  Digest hash(std::span<const std::uint8_t> prefix) { return hash(prefix, size()); }

  // How many prefix lengths currently keep chaining values (for tests and diagnostics).
  std::size_t cached_lengths() const;

 private:
  using ChainingValue = std::array<std::uint8_t, 32>;

  // The chaining values of one prefix length P. Chunk j lies wholly in the digest region when
  // j >= first_pure (first_pure = ceil(P / 1024)). levels[l][i - level_base(l)] is the chaining
  // value of the aligned subtree of 2^l chunks starting at chunk i * 2^l; only subtrees whose
  // chunks all lie wholly in the digest region are kept.
  //
  // An incomplete last chunk in the digest region keeps its state too: tail_words is the
  // chaining state after its first tail_blocks blocks, none of them the chunk's final block.
  // The column only grows, so those blocks stay the same until the chunk completes, and a hash
  // compresses just the blocks added since and its final block.
  struct PrefixTree {
    std::size_t prefix_len = 0;
    std::uint64_t first_pure = 0;
    std::uint64_t last_use = 0;
    std::vector<std::vector<ChainingValue>> levels;
    std::uint64_t tail_chunk = 0;  // 0: none kept (a tree's last chunk is never chunk 0)
    std::size_t tail_blocks = 0;
    std::array<std::uint32_t, 8> tail_words{};

    // The chunk holding the end of the prefix, when it also holds digests: its digest bytes
    // are the same for every hash with this prefix length, so they are copied in once
    // (boundary_ready) and each hash writes only its own prefix bytes in front of them.
    bool boundary_ready = false;
    std::array<std::uint8_t, 1024> boundary;

    std::uint64_t level_base(std::size_t level) const;
    std::uint64_t level_end(std::size_t level) const;  // one past the last kept index
    bool holds(std::uint64_t first_chunk, std::size_t level) const;
    const ChainingValue& at(std::uint64_t first_chunk, std::size_t level) const;
  };

  class TreeHash;

  PrefixTree& tree_for(std::size_t prefix_len);
  void extend(PrefixTree& tree, std::uint64_t complete_chunks, TreeHash& hash) const;

  std::vector<Digest> digests_;
  std::vector<PrefixTree> trees_;
  std::size_t max_trees_;
  std::uint64_t clock_ = 0;
};

}  // namespace mobrel
