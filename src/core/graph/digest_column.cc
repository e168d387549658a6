#include "graph/digest_column.h"

#include <blake3.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace mobrel {
namespace {

using detail::kBlockLen;
using detail::kChunkLen;
// Full chunks (or parent nodes) handed to one SIMD pass when chaining values are added.
constexpr std::size_t kBatch = 64;
constexpr std::size_t kLastBlock = kChunkLen / kBlockLen - 1;

}  // namespace

// The bytes of one hash, prefix || column[0..count), total bytes long.
struct DigestColumn::Input {
  std::span<const std::uint8_t> prefix;
  const std::uint8_t* column;
  std::size_t total;

  std::uint64_t chunks() const { return (total + kChunkLen - 1) / kChunkLen; }
  // The first byte of a chunk lying wholly in the digest region.
  const std::uint8_t* pure_chunk(std::uint64_t index) const {
    return column + (index * kChunkLen - prefix.size());
  }
  // Copies bytes [start, start + len).
  void copy(std::size_t start, std::size_t len, std::uint8_t* out) const {
    if (start < prefix.size()) {
      const std::size_t take = std::min(len, prefix.size() - start);
      std::memcpy(out, prefix.data() + start, take);
      out += take;
      start += take;
      len -= take;
    }
    if (len > 0) std::memcpy(out, column + (start - prefix.size()), len);
  }
};

// One hash of an input of more than one chunk, folded over the tree of its chunks. BLAKE3's
// tree is left-complete: its root's left subtree holds the largest power of two of chunks
// below the total. Its complete subtrees are therefore the aligned blocks given by the binary
// digits of chunks - 1, largest first, followed by the last chunk alone; the hash folds them
// from the right, the final parent carrying the ROOT flag.
//
// Invariant: known_value_, when known_index_ is set, is the value of that chunk of input_.
class DigestColumn::TreeHash {
 public:
  TreeHash(const Input& input, PrefixTree& tree) : input_(input), tree_(tree) {}

  void know(std::uint64_t index, const ChainingValue& value) {
    known_index_ = index;
    known_value_ = value;
  }

  Digest root() const {
    const std::uint64_t last = input_.chunks() - 1;
    // One complete subtree per set bit of `last`: at most 64.
    std::array<ChainingValue, 64> stack;
    std::size_t depth = 0;
    std::uint64_t first = 0;
    for (int level = std::bit_width(last) - 1; level >= 0; --level) {
      if ((last >> level & 1) == 0) continue;
      stack[depth++] = subtree(first, static_cast<std::size_t>(level));
      first += std::uint64_t{1} << level;
    }
    ChainingValue right = last_chunk(last);
    for (std::size_t i = depth - 1; i > 0; --i) right = detail::parent_value(stack[i], right);
    return detail::root_value(stack[0], right);
  }

 private:
  // The value of the aligned subtree of 2^level chunks starting at chunk `first`: kept by the
  // tree when it lies in the digest region, otherwise built from its two halves (only
  // subtrees holding prefix bytes get here, and the last chunk).
  ChainingValue subtree(std::uint64_t first, std::size_t level) const {
    if (tree_.holds(first, level)) return tree_.at(first, level);
    if (level == 0) return chunk(first);
    const std::uint64_t half = std::uint64_t{1} << (level - 1);
    return detail::parent_value(subtree(first, level - 1), subtree(first + half, level - 1));
  }

  ChainingValue chunk(std::uint64_t index) const {
    if (index == known_index_) return known_value_;
    const std::size_t start = index * kChunkLen;
    const std::size_t len = std::min(kChunkLen, input_.total - start);
    if (len < kChunkLen) {
      std::uint8_t bytes[kChunkLen];
      input_.copy(start, len, bytes);
      return detail::chunk_value(bytes, len, index);
    }
    // One SIMD call for the whole chunk keeps its 16 compressions inside the SIMD code.
    const std::uint8_t* bytes = tree_.complete_chunk(input_, index);
    ChainingValue out;
    detail::full_chunk_values(&bytes, 1, index, &out);
    return out;
  }

  // A kept value of the last chunk may belong to a longer input, in which it was complete:
  // an incomplete last chunk is always computed for this input.
  ChainingValue last_chunk(std::uint64_t index) const {
    if (input_.total % kChunkLen == 0) return subtree(index, 0);
    if (index < tree_.first_pure()) return chunk(index);
    return tree_.last_chunk(input_, index);
  }

  const Input& input_;
  PrefixTree& tree_;
  std::uint64_t known_index_ = std::numeric_limits<std::uint64_t>::max();
  ChainingValue known_value_{};
};

DigestColumn::PrefixTree::PrefixTree(std::size_t prefix_len)
    : prefix_len_(prefix_len), first_pure_((prefix_len + kChunkLen - 1) / kChunkLen) {}

std::uint64_t DigestColumn::PrefixTree::level_base(std::size_t level) const {
  return (first_pure_ + (std::uint64_t{1} << level) - 1) >> level;
}

std::uint64_t DigestColumn::PrefixTree::level_end(std::size_t level) const {
  return level_base(level) + levels_[level].size();
}

std::uint64_t DigestColumn::PrefixTree::chunks_end() const {
  return levels_.empty() ? first_pure_ : level_end(0);
}

bool DigestColumn::PrefixTree::holds(std::uint64_t first_chunk, std::size_t level) const {
  if (level >= levels_.size()) return false;
  const std::uint64_t index = first_chunk >> level;
  return index >= level_base(level) && index < level_end(level);
}

const DigestColumn::ChainingValue& DigestColumn::PrefixTree::at(std::uint64_t first_chunk,
                                                                std::size_t level) const {
  return levels_[level][(first_chunk >> level) - level_base(level)];
}

const std::uint8_t* DigestColumn::PrefixTree::complete_chunk(const Input& input,
                                                             std::uint64_t index) {
  const std::size_t start = index * kChunkLen;
  if (start + kChunkLen <= prefix_len_) return input.prefix.data() + start;
  if (start >= prefix_len_) return input.pure_chunk(index);
  // The chunk holding the end of the prefix and the first digests.
  const std::size_t own = prefix_len_ - start;
  if (!boundary_ready_) {
    std::memcpy(boundary_.data() + own, input.column, kChunkLen - own);
    boundary_ready_ = true;
  }
  std::memcpy(boundary_.data(), input.prefix.data() + start, own);
  return boundary_.data();
}

DigestColumn::ChainingValue DigestColumn::PrefixTree::last_chunk(const Input& input,
                                                                 std::uint64_t index) {
  const std::size_t len = input.total - index * kChunkLen;  // 0 < len < kChunkLen
  const std::uint8_t* bytes = input.pure_chunk(index);
  // Every block before the final one is full and never carries CHUNK_END.
  const std::size_t before_final = (len - 1) / kBlockLen;
  if (tail_.counter() != index || tail_.blocks() > before_final) tail_ = detail::ChunkState(index);
  tail_.absorb(bytes, before_final);
  return tail_.finish(bytes + before_final * kBlockLen, len - before_final * kBlockLen);
}

std::optional<DigestColumn::ChainingValue> DigestColumn::PrefixTree::extend(
    const Input& input, std::uint64_t complete_chunks) {
  // Parents are added in the same call as the chunks that complete them: no new chunk, no work.
  if (complete_chunks <= chunks_end()) return std::nullopt;
  if (levels_.empty()) levels_.emplace_back();
  std::optional<ChainingValue> prefix_chunk = add_chunks(input, complete_chunks);
  add_parents();
  return prefix_chunk;
}

std::optional<DigestColumn::ChainingValue> DigestColumn::PrefixTree::add_chunks(
    const Input& input, std::uint64_t complete_chunks) {
  std::vector<ChainingValue>& chunks = levels_[0];
  std::uint64_t next = level_end(0);
  // The chunk that was the last one of earlier hashes has its first blocks compressed
  // already: only the rest of it is left.
  if (tail_.counter() == next && tail_.blocks() > 0) {
    const std::uint8_t* bytes = input.pure_chunk(next);
    tail_.absorb(bytes, kLastBlock);
    chunks.push_back(tail_.finish(bytes + kLastBlock * kBlockLen, kBlockLen));
    tail_ = detail::ChunkState();
    ++next;
  }
  // The first pure chunks take the last chunk holding prefix bytes along into their SIMD
  // pass: it takes no longer for the extra chunk, and a length's first hash pays one chunk's
  // latency less.
  std::optional<ChainingValue> prefix_chunk;
  const bool with_prefix_chunk = next == first_pure_ && first_pure_ > 0;
  const std::uint8_t* inputs[kBatch];
  ChainingValue values[kBatch];
  for (std::uint64_t first = with_prefix_chunk ? next - 1 : next; first < complete_chunks;) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBatch, complete_chunks - first));
    for (std::size_t k = 0; k < n; ++k) inputs[k] = complete_chunk(input, first + k);
    detail::full_chunk_values(inputs, n, first, values);
    std::size_t taken = 0;
    if (first < first_pure_) prefix_chunk = values[taken++];
    chunks.insert(chunks.end(), values + taken, values + n);
    first += n;
  }
  return prefix_chunk;
}

void DigestColumn::PrefixTree::add_parents() {
  const std::uint8_t* inputs[kBatch];
  for (std::size_t level = 1;; ++level) {
    const std::uint64_t base = level_base(level);
    const std::uint64_t end = level_end(level - 1) / 2;
    if (end <= base) break;
    if (levels_.size() == level) levels_.emplace_back();
    const std::vector<ChainingValue>& children = levels_[level - 1];
    const std::uint64_t child_base = level_base(level - 1);
    std::vector<ChainingValue>& parents = levels_[level];
    for (std::uint64_t next = level_end(level); next < end;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBatch, end - next));
      for (std::size_t k = 0; k < n; ++k) inputs[k] = children[2 * (next + k) - child_base].data();
      const std::size_t old = parents.size();
      parents.resize(old + n);
      detail::parent_values(inputs, n, &parents[old]);
      next += n;
    }
  }
}

DigestColumn::DigestColumn(std::size_t cached_lengths) : max_trees_(cached_lengths) {
  detail::blake3_ready();
}

std::size_t DigestColumn::cached_lengths() const { return trees_.size(); }

Digest DigestColumn::hash(std::span<const std::uint8_t> prefix, std::size_t count) {
  if (count > digests_.size()) std::abort();
  detail::blake3_ready();
  const Input input{prefix, reinterpret_cast<const std::uint8_t*>(digests_.data()),
                    prefix.size() + count * sizeof(Digest)};
  if (input.total <= kChunkLen) {
    // A single chunk is the root itself: nothing to reuse.
    std::uint8_t bytes[kChunkLen];
    input.copy(0, input.total, bytes);
    return detail::blake3_one_chunk(bytes, input.total);
  }
  if (max_trees_ == 0) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, prefix.data(), prefix.size());
    blake3_hasher_update(&hasher, input.column, input.total - prefix.size());
    Digest out;
    blake3_hasher_finalize(&hasher, out.data(), out.size());
    return out;
  }
  PrefixTree& tree = tree_for(prefix.size());
  TreeHash tree_hash(input, tree);
  if (auto prefix_chunk = tree.extend(input, input.total / kChunkLen))
    tree_hash.know(tree.first_pure() - 1, *prefix_chunk);
  return tree_hash.root();
}

DigestColumn::PrefixTree& DigestColumn::tree_for(std::size_t prefix_len) {
  ++clock_;
  auto found = std::find_if(trees_.begin(), trees_.end(),
                            [&](const PrefixTree& t) { return t.prefix_len() == prefix_len; });
  if (found == trees_.end()) {
    if (trees_.size() < max_trees_) {
      found = trees_.emplace(trees_.end(), prefix_len);
    } else {
      found = std::min_element(
          trees_.begin(), trees_.end(),
          [](const PrefixTree& a, const PrefixTree& b) { return a.last_use() < b.last_use(); });
      *found = PrefixTree(prefix_len);
    }
  }
  found->touch(clock_);
  return *found;
}

}  // namespace mobrel
