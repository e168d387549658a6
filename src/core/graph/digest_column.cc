#include "graph/digest_column.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "graph/blake3_internals.h"
#include "graph/blake3_ready.h"
#include "graph/chunk_hash.h"

namespace mobrel {
namespace {

using detail::store_words;

constexpr std::size_t kChunkLen = BLAKE3_CHUNK_LEN;
constexpr std::size_t kBlockLen = BLAKE3_BLOCK_LEN;
constexpr std::size_t kCvLen = BLAKE3_OUT_LEN;
// Full chunks (or parent blocks) handed to one hash_many call when chaining values are added.
constexpr std::size_t kBatch = 64;

// One block through the library's dispatcher. Calling the portable compression directly
// instead, for the few single blocks a hash still compresses, took more instructions and was
// not faster in the benchmarks.
inline void compress_block(std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                           std::uint8_t len, std::uint64_t counter, std::uint8_t flags) {
  blake3_compress_in_place(cv, block, len, counter, flags);
}

// Compresses full blocks [from, to) of a chunk into `words`, none of them the chunk's last.
void compress_inner_blocks(std::uint32_t words[8], const std::uint8_t* chunk, std::size_t from,
                           std::size_t to, std::uint64_t counter) {
  for (std::size_t b = from; b < to; ++b)
    compress_block(words, chunk + b * kBlockLen, kBlockLen, counter, b == 0 ? CHUNK_START : 0);
}

// The chaining value of a parent node, or the root output when flags include ROOT (its first
// 32 bytes of output are the compression's chaining value).
void compress_parent(const std::uint8_t left[kCvLen], const std::uint8_t right[kCvLen],
                     std::uint8_t flags, std::uint8_t out[kCvLen]) {
  std::uint8_t block[kBlockLen];
  std::memcpy(block, left, kCvLen);
  std::memcpy(block + kCvLen, right, kCvLen);
  std::uint32_t words[8];
  std::memcpy(words, IV, sizeof(words));
  compress_block(words, block, kBlockLen, 0, static_cast<std::uint8_t>(PARENT | flags));
  store_words(words, out);
}

// The (non-root) chaining value of one chunk of len bytes, 0 < len <= kChunkLen, with the
// last block zero-padded as the format requires.
void compress_chunk(const std::uint8_t* bytes, std::size_t len, std::uint64_t counter,
                    std::uint8_t out[kCvLen]) {
  std::uint32_t words[8];
  std::memcpy(words, IV, sizeof(words));
  const std::size_t blocks = (len + kBlockLen - 1) / kBlockLen;
  for (std::size_t b = 0; b < blocks; ++b) {
    std::uint8_t block[kBlockLen] = {};
    const std::size_t take = std::min(kBlockLen, len - b * kBlockLen);
    std::memcpy(block, bytes + b * kBlockLen, take);
    std::uint8_t flags = 0;
    if (b == 0) flags |= CHUNK_START;
    if (b + 1 == blocks) flags |= CHUNK_END;
    compress_block(words, block, static_cast<std::uint8_t>(take), counter, flags);
  }
  store_words(words, out);
}

// Chaining values of `count` full chunks starting at chunk `counter`, chunk k being read from
// chunks[k]; one SIMD pass over several chunks at once.
void compress_full_chunks(const std::uint8_t* const* chunks, std::size_t count,
                          std::uint64_t counter, std::uint8_t* out) {
  blake3_hash_many(chunks, count, kChunkLen / kBlockLen, IV, counter, true, 0, CHUNK_START,
                   CHUNK_END, out);
}

}  // namespace

// One hash of prefix || column[0..count) over the tree of chunks 0..chunks-1 (chunks > 1).
// BLAKE3's tree is left-complete: its root's left subtree holds the largest power of two of
// chunks below the total. Its complete subtrees are therefore the aligned blocks given by the
// binary digits of chunks - 1, largest first, followed by the last chunk alone; the hash
// folds them from the right, the final parent carrying the ROOT flag.
class DigestColumn::TreeHash {
 public:
  TreeHash(std::span<const std::uint8_t> prefix, const std::uint8_t* column, std::size_t total,
           PrefixTree& tree)
      : prefix_(prefix), column_(column), total_(total), tree_(tree) {}

  // The bytes of chunk `index`, which must be complete. Only the chunk holding the end of the
  // prefix and some digests is not already contiguous; it is assembled in the tree's buffer.
  const std::uint8_t* complete_chunk(std::uint64_t index) const {
    const std::size_t start = index * kChunkLen;
    const std::size_t prefix_len = prefix_.size();
    if (start + kChunkLen <= prefix_len) return prefix_.data() + start;
    if (start >= prefix_len) return column_ + (start - prefix_len);
    const std::size_t own = prefix_len - start;
    if (!tree_.boundary_ready) {
      std::memcpy(tree_.boundary.data() + own, column_, kChunkLen - own);
      tree_.boundary_ready = true;
    }
    std::memcpy(tree_.boundary.data(), prefix_.data() + start, own);
    return tree_.boundary.data();
  }
  // A chunk's chaining value computed elsewhere (see DigestColumn::extend).
  void remember_chunk(std::uint64_t index, const ChainingValue& value) {
    known_chunk_ = index;
    known_value_ = value;
  }

  Digest root() {
    const std::uint64_t chunks = (total_ + kChunkLen - 1) / kChunkLen;
    const std::uint64_t last = chunks - 1;
    // One complete subtree per set bit of `last`: at most 64.
    std::array<ChainingValue, 64> stack;
    std::size_t depth = 0;
    std::uint64_t first = 0;
    for (int level = std::bit_width(last) - 1; level >= 0; --level) {
      if ((last >> level & 1) == 0) continue;
      stack[depth++] = subtree(first, static_cast<std::size_t>(level));
      first += std::uint64_t{1} << level;
    }
    // A remembered last chunk may have been complete only in a longer input than this one.
    ChainingValue right;
    if (total_ % kChunkLen == 0) {
      right = subtree(last, 0);
    } else {
      last_chunk(last, right.data());
    }
    for (std::size_t i = depth - 1; i > 0; --i)
      compress_parent(stack[i].data(), right.data(), 0, right.data());
    Digest out;
    compress_parent(stack[0].data(), right.data(), ROOT, out.data());
    return out;
  }

 private:
  // The chaining value of the aligned subtree of 2^level chunks starting at chunk `first`:
  // remembered when it lies in the digest region, otherwise built from its two halves (only
  // subtrees holding prefix bytes get here, and the last chunk).
  ChainingValue subtree(std::uint64_t first, std::size_t level) const {
    if (tree_.holds(first, level)) return tree_.at(first, level);
    ChainingValue out;
    if (level == 0) {
      chunk(first, out.data());
    } else {
      const ChainingValue left = subtree(first, level - 1);
      const ChainingValue right = subtree(first + (std::uint64_t{1} << (level - 1)), level - 1);
      compress_parent(left.data(), right.data(), 0, out.data());
    }
    return out;
  }

  void chunk(std::uint64_t index, std::uint8_t out[kCvLen]) const {
    if (index == known_chunk_) {
      std::memcpy(out, known_value_.data(), kCvLen);
      return;
    }
    const std::size_t start = index * kChunkLen;
    const std::size_t len = std::min(kChunkLen, total_ - start);
    if (len == kChunkLen) {
      // One call for the whole chunk keeps its 16 compressions inside the SIMD code.
      const std::uint8_t* input = complete_chunk(index);
      compress_full_chunks(&input, 1, index, out);
    } else {
      std::uint8_t bytes[kChunkLen];
      copy(start, len, bytes);
      compress_chunk(bytes, len, index, out);
    }
  }

  // The incomplete last chunk: from the remembered state when it lies in the digest region.
  void last_chunk(std::uint64_t index, std::uint8_t out[kCvLen]) {
    if (index < tree_.first_pure) {
      chunk(index, out);
      return;
    }
    const std::size_t start = index * kChunkLen;
    const std::size_t len = total_ - start;  // 0 < len < kChunkLen
    const std::uint8_t* bytes = column_ + (start - prefix_.size());
    // Every block before the final one is full and never carries CHUNK_END.
    const std::size_t before_final = (len - 1) / kBlockLen;
    if (tree_.tail_chunk != index || tree_.tail_blocks > before_final) {
      tree_.tail_chunk = index;
      tree_.tail_blocks = 0;
      std::memcpy(tree_.tail_words.data(), IV, sizeof(tree_.tail_words));
    }
    compress_inner_blocks(tree_.tail_words.data(), bytes, tree_.tail_blocks, before_final, index);
    tree_.tail_blocks = before_final;
    std::uint8_t block[kBlockLen] = {};
    const std::size_t take = len - before_final * kBlockLen;
    std::memcpy(block, bytes + before_final * kBlockLen, take);
    std::uint32_t words[8];
    std::memcpy(words, tree_.tail_words.data(), sizeof(words));
    const std::uint8_t flags = before_final == 0 ? CHUNK_START | CHUNK_END : CHUNK_END;
    compress_block(words, block, static_cast<std::uint8_t>(take), index, flags);
    store_words(words, out);
  }

  // Copies bytes [start, start + len) of prefix || column.
  void copy(std::size_t start, std::size_t len, std::uint8_t* out) const {
    if (start < prefix_.size()) {
      const std::size_t take = std::min(len, prefix_.size() - start);
      std::memcpy(out, prefix_.data() + start, take);
      out += take;
      start += take;
      len -= take;
    }
    if (len > 0) std::memcpy(out, column_ + (start - prefix_.size()), len);
  }

  std::span<const std::uint8_t> prefix_;
  const std::uint8_t* column_;
  std::size_t total_;
  PrefixTree& tree_;
  std::uint64_t known_chunk_ = std::numeric_limits<std::uint64_t>::max();
  ChainingValue known_value_{};
};

std::uint64_t DigestColumn::PrefixTree::level_base(std::size_t level) const {
  return (first_pure + (std::uint64_t{1} << level) - 1) >> level;
}

std::uint64_t DigestColumn::PrefixTree::level_end(std::size_t level) const {
  return level_base(level) + levels[level].size();
}

bool DigestColumn::PrefixTree::holds(std::uint64_t first_chunk, std::size_t level) const {
  if (level >= levels.size()) return false;
  const std::uint64_t index = first_chunk >> level;
  return index >= level_base(level) && index < level_end(level);
}

const DigestColumn::ChainingValue& DigestColumn::PrefixTree::at(std::uint64_t first_chunk,
                                                                std::size_t level) const {
  return levels[level][(first_chunk >> level) - level_base(level)];
}

DigestColumn::DigestColumn(std::size_t cached_lengths) : max_trees_(cached_lengths) {
  detail::blake3_ready();
}

std::size_t DigestColumn::cached_lengths() const { return trees_.size(); }

Digest DigestColumn::hash(std::span<const std::uint8_t> prefix, std::size_t count) {
  if (count > digests_.size()) std::abort();
  detail::blake3_ready();
  const auto* column = reinterpret_cast<const std::uint8_t*>(digests_.data());
  const std::size_t column_len = count * sizeof(Digest);
  const std::size_t total = prefix.size() + column_len;
  if (total <= kChunkLen || max_trees_ == 0) {
    if (total <= kChunkLen) {
      // A single chunk is the root itself: nothing to reuse.
      std::uint8_t bytes[kChunkLen];
      if (!prefix.empty()) std::memcpy(bytes, prefix.data(), prefix.size());
      if (column_len > 0) std::memcpy(bytes + prefix.size(), column, column_len);
      return detail::blake3_one_chunk(bytes, total);
    }
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, prefix.data(), prefix.size());
    blake3_hasher_update(&hasher, column, column_len);
    Digest out;
    blake3_hasher_finalize(&hasher, out.data(), out.size());
    return out;
  }
  PrefixTree& tree = tree_for(prefix.size());
  TreeHash tree_hash(prefix, column, total, tree);
  extend(tree, total / kChunkLen, tree_hash);
  return tree_hash.root();
}

DigestColumn::PrefixTree& DigestColumn::tree_for(std::size_t prefix_len) {
  ++clock_;
  auto found = std::find_if(trees_.begin(), trees_.end(),
                            [&](const PrefixTree& t) { return t.prefix_len == prefix_len; });
  if (found == trees_.end()) {
    if (trees_.size() < max_trees_) {
      found = trees_.emplace(trees_.end());
    } else {
      found = std::min_element(
          trees_.begin(), trees_.end(),
          [](const PrefixTree& a, const PrefixTree& b) { return a.last_use < b.last_use; });
    }
    found->prefix_len = prefix_len;
    found->first_pure = (prefix_len + kChunkLen - 1) / kChunkLen;
    found->levels.clear();
    found->tail_chunk = 0;
    found->boundary_ready = false;
  }
  found->last_use = clock_;
  return *found;
}

// Adds the chaining values of every chunk wholly in the digest region below chunk
// `complete_chunks`, and of every aligned subtree those chunks complete.
//
// A tree without chunks yet compresses its first pure chunks in the same SIMD call as the
// chunk holding the end of the prefix, which the hash being taken needs as well: the call
// takes no longer for the extra chunk, and a length's first hash pays one chunk's latency
// less. That chunk's chaining value goes to `hash`.
void DigestColumn::extend(PrefixTree& tree, std::uint64_t complete_chunks, TreeHash& hash) const {
  if (complete_chunks <= tree.first_pure) return;
  // Parents are added in the same call as the chunks that complete them: no new chunk, no work.
  if (!tree.levels.empty() && tree.level_end(0) >= complete_chunks) return;
  if (tree.levels.empty()) tree.levels.emplace_back();
  const auto* column = reinterpret_cast<const std::uint8_t*>(digests_.data());
  const std::uint8_t* inputs[kBatch];

  std::vector<ChainingValue>& chunks = tree.levels[0];
  std::uint64_t next = tree.level_end(0);
  if (next == tree.first_pure && tree.first_pure > 0) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBatch - 1, complete_chunks - next));
    inputs[0] = hash.complete_chunk(next - 1);
    for (std::size_t k = 0; k < n; ++k)
      inputs[1 + k] = column + ((next + k) * kChunkLen - tree.prefix_len);
    std::array<ChainingValue, kBatch> values;
    compress_full_chunks(inputs, n + 1, next - 1, values[0].data());
    hash.remember_chunk(next - 1, values[0]);
    chunks.insert(chunks.end(), values.begin() + 1,
                  values.begin() + 1 + static_cast<std::ptrdiff_t>(n));
    next += n;
  }
  // The chunk that was the last one of earlier hashes has its first blocks compressed
  // already: only the rest of it is left.
  if (next < complete_chunks && tree.tail_chunk != 0 && next == tree.tail_chunk &&
      tree.tail_blocks > 0) {
    constexpr std::size_t kLastBlock = kChunkLen / kBlockLen - 1;
    const std::uint8_t* bytes = column + (next * kChunkLen - tree.prefix_len);
    std::uint32_t words[8];
    std::memcpy(words, tree.tail_words.data(), sizeof(words));
    compress_inner_blocks(words, bytes, tree.tail_blocks, kLastBlock, next);
    compress_block(words, bytes + kLastBlock * kBlockLen, kBlockLen, next, CHUNK_END);
    store_words(words, chunks.emplace_back().data());
    tree.tail_chunk = 0;
    ++next;
  }
  while (next < complete_chunks) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBatch, complete_chunks - next));
    for (std::size_t k = 0; k < n; ++k)
      inputs[k] = column + ((next + k) * kChunkLen - tree.prefix_len);
    const std::size_t old = chunks.size();
    chunks.resize(old + n);
    compress_full_chunks(inputs, n, next, chunks[old].data());
    next += n;
  }

  for (std::size_t level = 1;; ++level) {
    const std::uint64_t base = tree.level_base(level);
    const std::uint64_t end = tree.level_end(level - 1) / 2;
    if (end <= base) break;
    if (tree.levels.size() == level) tree.levels.emplace_back();
    const std::vector<ChainingValue>& children = tree.levels[level - 1];
    const std::uint64_t child_base = tree.level_base(level - 1);
    std::vector<ChainingValue>& parents = tree.levels[level];
    for (std::uint64_t next = tree.level_end(level); next < end;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBatch, end - next));
      for (std::size_t k = 0; k < n; ++k) inputs[k] = children[2 * (next + k) - child_base].data();
      const std::size_t old = parents.size();
      parents.resize(old + n);
      blake3_hash_many(inputs, n, 1, IV, 0, false, PARENT, 0, 0, parents[old].data());
      next += n;
    }
  }
}

}  // namespace mobrel
