/*
 * Holds a record's input ids compactly in one word: a leading run 0..k-1 is kept inline as (k <<
 * 1) | 1 while it fits, and anything longer or any further id moves to a heap Block holding the
 * run count, a size, a capacity and the ids after the run. listed() yields that block when there
 * is one. push_back extends the run while no listed id follows it and otherwise appends to the
 * block; copying allocates a new block, moving hands the block over and empties the source.
 */
#include "mobrel/graph/input_list.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace mobrel {

// Each id goes through push_back, so ids that continue the leading run are folded into it rather
// than listed.
InputList::InputList(std::initializer_list<std::uint64_t> ids) {
  for (std::uint64_t id : ids) push_back(id);
}

// The copy's block is sized to the other's size, not its capacity; an inline list is copied as its
// word.
InputList::InputList(const InputList& other) {
  if (const Block* block = other.listed()) {
    Block& copy = as_block(block->size);
    copy.run = block->run;
    std::copy_n(block->ids(), block->size, copy.ids());
    copy.size = block->size;
  } else {
    word_ = other.word_;
  }
}

InputList& InputList::operator=(const InputList& other) {
  // The temporary owns a fresh block; the move assignment frees this list's old block before
  // taking it over.
  if (this != &other) *this = InputList(other);
  return *this;
}

InputList& InputList::operator=(InputList&& other) noexcept {
  if (this != &other) {
    release();
    word_ = other.word_;
    other.word_ = kEmpty;
  }
  return *this;
}

// The block was built by placement new in raw memory, so it is destroyed and freed in those same
// two steps, not with delete.
void InputList::release() {
  if (Block* block = listed()) {
    block->~Block();
    ::operator delete(static_cast<void*>(block));
  }
  word_ = kEmpty;
}

// An existing block with room for capacity ids is returned as is. Otherwise a new one takes the
// current leading_run(), so an inline run survives the move; old ids and size are copied and the
// old block freed. as_block(0) gives a block with no room for ids.
InputList::Block& InputList::as_block(std::size_t capacity) {
  Block* block = listed();
  if (block && block->capacity >= capacity) return *block;
  void* memory = ::operator new(sizeof(Block) + capacity * sizeof(std::uint64_t));
  auto* grown = ::new (memory) Block{leading_run(), 0, capacity};
  if (block) {
    std::copy_n(block->ids(), block->size, grown->ids());
    grown->size = block->size;
    block->~Block();
    ::operator delete(static_cast<void*>(block));
  }
  word_ = reinterpret_cast<std::uintptr_t>(grown);
  return *grown;
}

void InputList::push_back(std::uint64_t id) {
  // The run can only grow while nothing follows it.
  const Block* block = listed();
  // Example: an inline run of 3 takes id 3 and becomes (4 << 1) | 1; at kLongestInlineRun the run
  // moves into an empty block.
  if (!block && id == inline_run()) {
    if (id < kLongestInlineRun)
      word_ = (static_cast<std::uintptr_t>(id + 1) << 1) | 1;
    else
      as_block(0).run = id + 1;
    return;
  }
  if (block && block->size == 0 && id == block->run) {
    listed()->run = id + 1;
    return;
  }
  const std::size_t size = block ? block->size : 0;
  const std::size_t capacity = block ? block->capacity : 0;
  // The first listed id gets room for 2; after that capacity doubles: 2, 4, 8.
  Block& grown = as_block(size < capacity ? capacity : std::max<std::size_t>(2, 2 * capacity));
  grown.ids()[grown.size++] = id;
}

void InputList::push_run(std::uint64_t count) {
  // On a non-empty list the ids 0..count-1 are pushed one by one and join the run only where they
  // continue it.
  if (size() == 0 && count <= kLongestInlineRun) {
    word_ = (static_cast<std::uintptr_t>(count) << 1) | 1;
  } else if (size() == 0) {
    as_block(0).run = count;
  } else {
    for (std::uint64_t id = 0; id < count; ++id) push_back(id);
  }
}

std::size_t InputList::count(std::uint64_t id) const {
  std::size_t in_run = id < leading_run() ? 1 : 0;
  const std::span<const std::uint64_t> rest = after_run();
  return in_run + static_cast<std::size_t>(std::count(rest.begin(), rest.end(), id));
}

std::vector<std::uint64_t> InputList::to_vector() const { return {begin(), end()}; }

// Listed ids are compared in order, and an inline list equals a block list with the same run and
// no listed ids.
bool operator==(const InputList& a, const InputList& b) {
  const std::span<const std::uint64_t> a_rest = a.after_run();
  const std::span<const std::uint64_t> b_rest = b.after_run();
  return a.leading_run() == b.leading_run() &&
         std::equal(a_rest.begin(), a_rest.end(), b_rest.begin(), b_rest.end());
}

}  // namespace mobrel
