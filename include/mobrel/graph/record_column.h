// The store's event records by position, in chunks that never move.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "mobrel/graph/event_record.h"

namespace mobrel {

// Records are appended and never move, so pointers to them stay valid. Chunks double from a
// few records up to a fixed size and then stay at it: a short session allocates little, a
// long one keeps at most one chunk of spare room, and no allocation header or block map is
// paid per handful of records.
class RecordColumn {
 public:
  RecordColumn() = default;
  ~RecordColumn();
  RecordColumn(RecordColumn&& other) noexcept;
  RecordColumn& operator=(RecordColumn&& other) noexcept;
  RecordColumn(const RecordColumn&) = delete;
  RecordColumn& operator=(const RecordColumn&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  const EventRecord& operator[](std::size_t position) const {
    const Place at = place_of(position);
    return chunks_[at.chunk][at.offset];
  }

  void push_back(EventRecord&& record);

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = EventRecord;
    using difference_type = std::ptrdiff_t;
    using pointer = const EventRecord*;
    using reference = const EventRecord&;

    const_iterator() = default;
    const_iterator(const RecordColumn* column, std::size_t position)
        : column_(column), position_(position) {}
    const EventRecord& operator*() const { return (*column_)[position_]; }
    const EventRecord* operator->() const { return &**this; }
    const_iterator& operator++() {
      ++position_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++position_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return position_ == other.position_; }
    std::size_t position() const { return position_; }

   private:
    const RecordColumn* column_ = nullptr;
    std::size_t position_ = 0;
  };

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }

 private:
  // Chunk c holds kFirstChunk << c records while c < kGrowingChunks, kLastChunk after that.
  static constexpr std::size_t kFirstChunk = 8;
  static constexpr std::size_t kGrowingChunks = 6;
  static constexpr std::size_t kLastChunk = kFirstChunk << kGrowingChunks;
  static constexpr std::size_t kInGrowingChunks = kFirstChunk * ((1u << kGrowingChunks) - 1);

  struct Place {
    std::size_t chunk;
    std::size_t offset;
  };

  static Place place_of(std::size_t position) {
    if (position < kInGrowingChunks) {
      const std::size_t chunk = std::bit_width(position / kFirstChunk + 1) - 1;
      return {chunk, position - kFirstChunk * ((std::size_t{1} << chunk) - 1)};
    }
    const std::size_t beyond = position - kInGrowingChunks;
    return {kGrowingChunks + beyond / kLastChunk, beyond % kLastChunk};
  }
  static std::size_t chunk_capacity(std::size_t chunk) {
    return chunk < kGrowingChunks ? kFirstChunk << chunk : kLastChunk;
  }

  void release();

  std::vector<EventRecord*> chunks_;  // each allocated for chunk_capacity() records
  std::size_t size_ = 0;
};

}  // namespace mobrel
