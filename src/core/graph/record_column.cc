/*
 * Stores records in chunks got from std::allocator, found through place_of, so pushing never moves
 * stored records. push_back builds each record at place_of(size_) and adds a chunk when that place
 * lies past the last one. release destroys the built records, then frees each chunk with its own
 * chunk_capacity. A move leaves the source empty.
 */
#include "mobrel/graph/record_column.h"

#include <utility>

namespace mobrel {

RecordColumn::~RecordColumn() { release(); }

RecordColumn::RecordColumn(RecordColumn&& other) noexcept
    : chunks_(std::move(other.chunks_)), size_(std::exchange(other.size_, 0)) {
  // A moved-from vector is only valid, not surely empty: clearing it keeps the source's destructor
  // from freeing chunks that are now this column's.
  other.chunks_.clear();
}

RecordColumn& RecordColumn::operator=(RecordColumn&& other) noexcept {
  if (this != &other) {
    // Destroys and frees this column's own records before it takes over the other's chunks; the
    // self check keeps release from emptying the chunks it would take.
    release();
    chunks_ = std::move(other.chunks_);
    other.chunks_.clear();
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void RecordColumn::push_back(EventRecord&& record) {
  const Place at = place_of(size_);
  // A new chunk is needed when the next place falls one past the last chunk held.
  if (at.chunk == chunks_.size()) {
    chunks_.reserve(chunks_.size() + 1);  // so that the push below cannot throw and leak
    chunks_.push_back(std::allocator<EventRecord>().allocate(chunk_capacity(at.chunk)));
  }
  std::construct_at(chunks_[at.chunk] + at.offset, std::move(record));
  ++size_;
}

void RecordColumn::release() {
  // Only positions below size_ hold built records; the rest of the last chunk is raw storage.
  for (std::size_t position = 0; position < size_; ++position) {
    const Place at = place_of(position);
    std::destroy_at(chunks_[at.chunk] + at.offset);
  }
  for (std::size_t chunk = 0; chunk < chunks_.size(); ++chunk)
    std::allocator<EventRecord>().deallocate(chunks_[chunk], chunk_capacity(chunk));
  chunks_.clear();
  size_ = 0;
}

}  // namespace mobrel
