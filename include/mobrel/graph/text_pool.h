// Texts that event records repeat (channels, senders, tool names, parameter key lists, call
// texts) held once per store, and the small handles records keep instead of copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <span>
#include <string_view>

namespace mobrel {

class TextPool;

namespace detail {

// A pooled text: this header, then `size` bytes. `pool` names the pool that holds it.
struct TextEntry {
  const void* pool;
  std::size_t size;
  const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
};

struct TextListEntry;

// A pointer kept as plain bytes: handles then need no alignment, so a record packs several
// of them next to 4-byte fields without padding.
template <typename Entry>
class PackedPointer {
 public:
  PackedPointer() = default;
  explicit PackedPointer(const Entry* entry) { std::memcpy(bytes_, &entry, sizeof entry); }
  const Entry* get() const {
    const Entry* entry;
    std::memcpy(&entry, bytes_, sizeof entry);
    return entry;
  }

 private:
  unsigned char bytes_[sizeof(const Entry*)]{};
};

}  // namespace detail

// A text held by a TextPool, valid while the pool lives. The default handle is the empty
// text. Texts may hold any bytes, NUL included.
class Text {
 public:
  Text() = default;

  std::string_view view() const {
    const detail::TextEntry* entry = entry_.get();
    return entry ? std::string_view(entry->bytes(), entry->size) : std::string_view();
  }
  operator std::string_view() const { return view(); }
  const char* data() const { return view().data(); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }

  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }

 private:
  friend class TextPool;
  explicit Text(const detail::TextEntry* entry) : entry_(entry) {}
  const detail::TextEntry* entry() const { return entry_.get(); }

  detail::PackedPointer<detail::TextEntry> entry_;
};

std::ostream& operator<<(std::ostream& out, const Text& text);

namespace detail {

// A pooled list: this header, then `size` Text handles of the same pool.
struct TextListEntry {
  const void* pool;
  std::size_t size;
  const Text* items() const { return reinterpret_cast<const Text*>(this + 1); }
};

}  // namespace detail

// A sequence of texts held by a TextPool as one entry (equal sequences share it), valid while
// the pool lives. Its elements are Text handles, which read as string views. The default
// handle is the empty list.
class TextList {
 public:
  using value_type = Text;
  using const_iterator = const Text*;

  TextList() = default;

  const Text* begin() const {
    const detail::TextListEntry* entry = entry_.get();
    return entry ? entry->items() : nullptr;
  }
  const Text* end() const { return begin() + size(); }
  std::size_t size() const {
    const detail::TextListEntry* entry = entry_.get();
    return entry ? entry->size : 0;
  }
  bool empty() const { return size() == 0; }
  const Text& operator[](std::size_t index) const { return begin()[index]; }

  friend bool operator==(const TextList& a, const TextList& b);

 private:
  friend class TextPool;
  explicit TextList(const detail::TextListEntry* entry) : entry_(entry) {}
  const detail::TextListEntry* entry() const { return entry_.get(); }

  detail::PackedPointer<detail::TextListEntry> entry_;
};

// Holds texts and text lists once each, at addresses that never change, and hands out
// handles to them. Interning a text already held allocates nothing and costs time linear in
// its length. Moving a pool keeps its handles valid. Its tables grow a few entries per
// insert rather than all at once, so no single intern pays for rehashing the whole pool.
class TextPool {
 public:
  TextPool();
  ~TextPool();
  TextPool(TextPool&&) noexcept;
  TextPool& operator=(TextPool&&) noexcept;
  TextPool(const TextPool&) = delete;
  TextPool& operator=(const TextPool&) = delete;

  // The handle of these bytes in this pool; the empty text needs no entry.
  Text intern(std::string_view text);
  // The handle of this sequence in this pool (order and repeats kept); each text is interned.
  TextList intern_list(std::span<const std::string_view> texts);

  // The same text or list as a handle of this pool: the handle itself when this pool holds
  // it already, otherwise its bytes interned here.
  Text adopt(Text text);
  TextList adopt(TextList list);

  // How many distinct texts and lists the pool holds.
  std::size_t texts() const;
  std::size_t lists() const;

 private:
  struct State;
  State& state();
  TextList intern_handles(std::span<const Text> items);
  void release_scratch();

  std::unique_ptr<State> state_;
};

}  // namespace mobrel
