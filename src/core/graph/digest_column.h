// An append-only column of 32-byte digests, and BLAKE3 hashes of "some prefix bytes followed by
// the first digests of the column" that reuse the work of earlier hashes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "graph/blake3_tree.h"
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
  using ChainingValue = detail::ChainingValue;
  struct Input;
  class TreeHash;

  // The chaining values every hash with one prefix length P can reuse. Chunk j lies wholly in
  // the digest region when j >= first_pure_ = ceil(P / 1024).
  //
  // Invariant: levels_[l] holds, without gaps, the chaining values of the aligned subtrees of
  // 2^l chunks, lying wholly in the digest region, from the first such subtree on (index
  // level_base(l)): levels_[l][i - level_base(l)] is the subtree starting at chunk i * 2^l.
  // tail_ is the state of one incomplete chunk of the digest region after blocks that were
  // all present when it was last hashed; the column only grows, so they stay the same until
  // the chunk completes. Once boundary_ready_, boundary_ holds the digest bytes of the chunk
  // holding the end of the prefix; each hash writes its own prefix bytes in front of them.
  class PrefixTree {
   public:
    explicit PrefixTree(std::size_t prefix_len);

    std::size_t prefix_len() const { return prefix_len_; }
    std::uint64_t first_pure() const { return first_pure_; }
    std::uint64_t last_use() const { return last_use_; }
    void touch(std::uint64_t clock) { last_use_ = clock; }

    // Adds the values of every chunk of the digest region below `complete_chunks`, and of
    // every subtree those chunks complete. When the first of those chunks follows the
    // prefix, the last chunk holding prefix bytes, which the current hash needs too, shares
    // their SIMD pass; its value is returned.
    std::optional<ChainingValue> extend(const Input& input, std::uint64_t complete_chunks);

    bool holds(std::uint64_t first_chunk, std::size_t level) const;
    const ChainingValue& at(std::uint64_t first_chunk, std::size_t level) const;
    // The bytes of a complete chunk of the input.
    const std::uint8_t* complete_chunk(const Input& input, std::uint64_t index);
    // The value of the input's incomplete last chunk, which lies in the digest region.
    ChainingValue last_chunk(const Input& input, std::uint64_t index);

   private:
    std::uint64_t level_base(std::size_t level) const;
    std::uint64_t level_end(std::size_t level) const;  // one past the last kept index
    std::uint64_t chunks_end() const;                  // one past the last kept chunk
    std::optional<ChainingValue> add_chunks(const Input& input, std::uint64_t complete_chunks);
    void add_parents();

    std::size_t prefix_len_;
    std::uint64_t first_pure_;
    std::uint64_t last_use_ = 0;
    std::vector<std::vector<ChainingValue>> levels_;
    detail::ChunkState tail_;  // blocks() == 0: nothing kept
    bool boundary_ready_ = false;
    std::array<std::uint8_t, detail::kChunkLen> boundary_;
  };

  PrefixTree& tree_for(std::size_t prefix_len);

  std::vector<Digest> digests_;
  std::vector<PrefixTree> trees_;
  std::size_t max_trees_;
  std::uint64_t clock_ = 0;
};

}  // namespace mobrel
