// The inputs of one event, held compactly.
//
// Under the input mode every host-created engine uses, each new event derives from every
// event before it, so its inputs are 0, 1, ..., n-1. Storing those ids literally costs
// quadratic memory over a session; an InputList keeps a leading run 0..k-1 as the count k
// and only the ids after the run in a block of their own. Callers see an ordinary sequence
// of ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <vector>

namespace mobrel {

class InputList {
 public:
  InputList() = default;
  InputList(std::initializer_list<std::uint64_t> ids);
  InputList(const InputList& other);
  InputList(InputList&& other) noexcept : word_(other.word_) { other.word_ = kEmpty; }
  InputList& operator=(const InputList& other);
  InputList& operator=(InputList&& other) noexcept;
  ~InputList() { release(); }

  // Appends one id at the end of the list.
  void push_back(std::uint64_t id);
  // Appends the ids 0..count-1 to an empty list, in constant time.
  void push_run(std::uint64_t count);

  std::size_t size() const {
    const Block* block = listed();
    return block ? static_cast<std::size_t>(block->run) + block->size
                 : static_cast<std::size_t>(inline_run());
  }
  bool empty() const { return size() == 0; }
  bool contains(std::uint64_t id) const { return count(id) > 0; }
  std::size_t count(std::uint64_t id) const;  // how often `id` occurs
  std::uint64_t operator[](std::size_t index) const {
    const std::uint64_t run = leading_run();
    return index < run ? index : after_run()[index - run];
  }
  std::uint64_t back() const { return (*this)[size() - 1]; }
  std::vector<std::uint64_t> to_vector() const;

  // The compact form: the list is 0..leading_run()-1 followed by after_run().
  std::uint64_t leading_run() const {
    const Block* block = listed();
    return block ? block->run : inline_run();
  }
  std::span<const std::uint64_t> after_run() const {
    const Block* block = listed();
    return block ? std::span<const std::uint64_t>(block->ids(), block->size)
                 : std::span<const std::uint64_t>();
  }

  friend bool operator==(const InputList& a, const InputList& b);

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::uint64_t;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::uint64_t;

    const_iterator() = default;
    const_iterator(const InputList* list, std::size_t index) : list_(list), index_(index) {}
    std::uint64_t operator*() const { return (*list_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    const InputList* list_ = nullptr;
    std::size_t index_ = 0;
  };

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

 private:
  // The ids after the run, and the run itself, on the heap: this header, then `capacity`
  // ids of which the first `size` are in use.
  struct Block {
    std::uint64_t run;
    std::size_t size;
    std::size_t capacity;
    std::uint64_t* ids() { return reinterpret_cast<std::uint64_t*>(this + 1); }
    const std::uint64_t* ids() const { return reinterpret_cast<const std::uint64_t*>(this + 1); }
  };

  // One word: `run << 1 | 1` while the list is exactly a run shorter than 2^63 (the common
  // case, which needs no heap), otherwise the address of its Block (even: blocks are
  // aligned).
  static constexpr std::uintptr_t kEmpty = 1;
  static constexpr std::uint64_t kLongestInlineRun = UINTPTR_MAX >> 1;

  std::uint64_t inline_run() const { return word_ >> 1; }
  const Block* listed() const {
    return (word_ & 1) ? nullptr : reinterpret_cast<const Block*>(word_);
  }
  Block* listed() { return (word_ & 1) ? nullptr : reinterpret_cast<Block*>(word_); }
  // The list as a block with room for `capacity` ids after the run.
  Block& as_block(std::size_t capacity);
  void release();

  std::uintptr_t word_ = kEmpty;
};

}  // namespace mobrel
