#include "mobrel/graph/text_pool.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <vector>

namespace mobrel {
namespace {

// Open addressing with linear probing: a slot holds an entry's address, and a byte beside
// it holds a tag from the entry's hash (0: empty), so that probing reads bytes in a row and
// compares an entry only where the tags agree. Finding allocates nothing.
//
// The table grows without stopping for a rehash: when it fills, a twice larger one takes
// new entries, and every later insert moves a few slots of the old table into it, so the
// old one is gone before the new one can fill. Look-ups meanwhile ask the new table, then
// the old. `HashOf` recomputes an entry's hash when it moves: slots keep no hash of their
// own, so a slot costs 9 bytes, and the table is at most three quarters full.
template <typename Entry, typename HashOf>
class EntryTable {
 public:
  template <typename Matches>
  const Entry* find(std::size_t hash, Matches&& matches) const {
    if (const Entry* found = current_.find(hash, matches)) return found;
    return moving_.find(hash, matches);
  }

  // Adds an entry that find() does not hold.
  void insert(std::size_t hash, const Entry* entry) {
    if (4 * (current_.size + 1) > 3 * current_.slots()) {
      finish_moving();  // already done, unless the table was asked to grow very early
      moving_ = std::move(current_);
      current_ = Slots(std::max<std::size_t>(16, 2 * moving_.slots()));
      moved_up_to_ = 0;
    }
    current_.place(hash, entry);
    ++size_;
    move_some(kMovedPerInsert);
  }

  std::size_t size() const { return size_; }

 private:
  // A table of 2C slots starts from one of C slots holding at most 3C/4 entries. Moving four
  // slots per insert empties the old table after C/4 inserts, when the new one holds at
  // most C entries: it grows only at 3C/2.
  static constexpr std::size_t kMovedPerInsert = 4;

  struct Slots {
    Slots() = default;
    explicit Slots(std::size_t count)
        // Addresses are read only where a tag is set: left unwritten, their pages cost
        // nothing until entries land on them, and a growth zeroes one byte per slot.
        : entries(std::make_unique_for_overwrite<const Entry*[]>(count)),
          tags(std::make_unique<std::uint8_t[]>(count)),
          mask(count - 1) {}
    std::unique_ptr<const Entry*[]> entries;
    std::unique_ptr<std::uint8_t[]> tags;
    std::size_t mask = 0;
    std::size_t size = 0;  // entries held

    std::size_t slots() const { return entries ? mask + 1 : 0; }
    static std::uint8_t tag_of(std::size_t hash) {
      return static_cast<std::uint8_t>(0x80u | (hash >> (8 * sizeof hash - 7)));
    }

    template <typename Matches>
    const Entry* find(std::size_t hash, Matches& matches) const {
      if (size == 0) return nullptr;
      const std::uint8_t tag = tag_of(hash);
      for (std::size_t i = hash & mask; tags[i] != 0; i = (i + 1) & mask)
        if (tags[i] == tag && matches(*entries[i])) return entries[i];
      return nullptr;
    }

    void place(std::size_t hash, const Entry* entry) {
      std::size_t i = hash & mask;
      while (tags[i] != 0) i = (i + 1) & mask;
      entries[i] = entry;
      tags[i] = tag_of(hash);
      ++size;
    }
  };

  void move_some(std::size_t count) {
    if (!moving_.entries) return;
    const std::size_t end = std::min(moving_.slots(), moved_up_to_ + count);
    for (; moved_up_to_ < end; ++moved_up_to_)
      if (moving_.tags[moved_up_to_] != 0) {
        const Entry* entry = moving_.entries[moved_up_to_];
        current_.place(HashOf{}(*entry), entry);
      }
    // Entries already moved are found in the new table first; the old one is kept whole,
    // for its probe runs, until every slot has moved.
    if (moved_up_to_ == moving_.slots()) moving_ = Slots();
  }

  void finish_moving() { move_some(moving_.slots()); }

  Slots current_;
  Slots moving_;  // the table before the last growth, until all of it has moved
  std::size_t moved_up_to_ = 0;
  std::size_t size_ = 0;  // distinct entries, moved or not
};

std::size_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

// Texts of one pool are equal exactly when their entries are, so a list hashes where its
// texts lie rather than their bytes.
std::size_t list_hash(std::span<const Text> items) {
  std::uint64_t hash = 0x9e3779b97f4a7c15u ^ items.size();
  for (const Text& item : items) {
    hash ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(item.data()));
    hash *= 0xbf58476d1ce4e5b9u;
    hash ^= hash >> 31;
  }
  return static_cast<std::size_t>(hash);
}

struct TextEntryHash {
  std::size_t operator()(const detail::TextEntry& entry) const {
    return text_hash(std::string_view(entry.bytes(), entry.size));
  }
};

// Lists of at most this many texts share their texts with the rest of the pool; a longer
// list holds its own copies beside its handles, and is known by its texts' bytes. A call
// that names many new parameters then keeps their bytes and a handle and a header each,
// without a slot per name in the texts' table: a small multiple of its own bytes.
constexpr std::size_t kSharedItems = 8;

// The hash of a long list: of its texts' bytes, since its texts are its own.
template <typename ViewAt>
std::size_t long_list_hash(std::size_t size, ViewAt&& view_at) {
  std::uint64_t hash = 0x6a09e667f3bcc909u ^ size;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= static_cast<std::uint64_t>(text_hash(view_at(i)));
    hash *= 0x94d049bb133111ebu;
    hash ^= hash >> 29;
  }
  return static_cast<std::size_t>(hash);
}

struct TextListEntryHash {
  std::size_t operator()(const detail::TextListEntry& entry) const {
    if (entry.size > kSharedItems)
      return long_list_hash(entry.size, [&](std::size_t i) { return entry.items()[i].view(); });
    return list_hash(std::span<const Text>(entry.items(), entry.size));
  }
};

constexpr std::size_t round_up(std::size_t bytes) { return (bytes + 7) & ~std::size_t{7}; }

}  // namespace

std::ostream& operator<<(std::ostream& out, const Text& text) { return out << text.view(); }

bool operator==(const TextList& a, const TextList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

struct TextPool::State {
  // Entries live in blocks that are never moved or freed before the pool: handles point
  // into them. Blocks grow with the pool; an entry too large for a block gets its own.
  static constexpr std::size_t kFirstBlock = 256;
  static constexpr std::size_t kLargestBlock = 64 * 1024;

  std::vector<std::unique_ptr<std::byte[]>> blocks;
  std::byte* cursor = nullptr;
  std::size_t left = 0;
  std::size_t next_block = kFirstBlock;
  EntryTable<detail::TextEntry, TextEntryHash> texts;
  EntryTable<detail::TextListEntry, TextListEntryHash> lists;
  std::vector<Text> scratch;  // the handles of a list being interned, reused

  // A long list of `size` texts, view_at(i) the i-th: the held one when equal, else a new
  // entry holding its handles and then its texts.
  template <typename ViewAt>
  const detail::TextListEntry* intern_long(std::size_t size, ViewAt&& view_at) {
    const std::size_t hash = long_list_hash(size, view_at);
    auto same = [&](const detail::TextListEntry& entry) {
      if (entry.size != size) return false;
      for (std::size_t i = 0; i < size; ++i)
        if (entry.items()[i].view() != view_at(i)) return false;
      return true;
    };
    if (const detail::TextListEntry* found = lists.find(hash, same)) return found;
    std::size_t bytes = sizeof(detail::TextListEntry) + size * sizeof(Text);
    for (std::size_t i = 0; i < size; ++i)
      if (!view_at(i).empty()) bytes += sizeof(detail::TextEntry) + round_up(view_at(i).size());
    auto* at = static_cast<std::byte*>(allocate(bytes));
    auto* entry = ::new (at) detail::TextListEntry{this, size};
    // The handles, then the texts they point to; an empty text is the null handle.
    std::byte* handle_at = at + sizeof(detail::TextListEntry);
    std::byte* text_at = handle_at + size * sizeof(Text);
    for (std::size_t i = 0; i < size; ++i, handle_at += sizeof(Text)) {
      const std::string_view text = view_at(i);
      const detail::TextEntry* item = nullptr;
      if (!text.empty()) {
        item = ::new (text_at) detail::TextEntry{this, text.size()};
        std::memcpy(text_at + sizeof(detail::TextEntry), text.data(), text.size());
        text_at += sizeof(detail::TextEntry) + round_up(text.size());
      }
      static_assert(sizeof(Text) == sizeof item);
      std::memcpy(handle_at, &item, sizeof item);
    }
    lists.insert(hash, entry);
    return entry;
  }

  void* allocate(std::size_t bytes) {
    bytes = round_up(bytes);
    if (bytes > next_block / 2) {
      blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
      return blocks.back().get();
    }
    if (bytes > left) {
      blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(next_block));
      cursor = blocks.back().get();
      left = next_block;
      next_block = std::min(2 * next_block, kLargestBlock);
    }
    void* at = cursor;
    cursor += bytes;
    left -= bytes;
    return at;
  }
};

TextPool::TextPool() = default;
TextPool::~TextPool() = default;
TextPool::TextPool(TextPool&&) noexcept = default;
TextPool& TextPool::operator=(TextPool&&) noexcept = default;

TextPool::State& TextPool::state() {
  if (!state_) state_ = std::make_unique<State>();
  return *state_;
}

Text TextPool::intern(std::string_view text) {
  if (text.empty()) return Text();
  State& pool = state();
  const std::size_t hash = text_hash(text);
  if (const detail::TextEntry* found = pool.texts.find(hash, [&](const detail::TextEntry& entry) {
        return std::string_view(entry.bytes(), entry.size) == text;
      }))
    return Text(found);
  void* at = pool.allocate(sizeof(detail::TextEntry) + text.size());
  auto* entry = ::new (at) detail::TextEntry{&pool, text.size()};
  std::memcpy(static_cast<std::byte*>(at) + sizeof(detail::TextEntry), text.data(), text.size());
  pool.texts.insert(hash, entry);
  return Text(entry);
}

TextList TextPool::intern_list(std::span<const std::string_view> texts) {
  if (texts.size() > kSharedItems)
    return TextList(state().intern_long(texts.size(), [&](std::size_t i) { return texts[i]; }));
  std::vector<Text>& items = state().scratch;
  items.clear();
  for (std::string_view text : texts) items.push_back(intern(text));
  const TextList list = intern_handles(items);
  release_scratch();
  return list;
}

void TextPool::release_scratch() {
  // The handles of a long list are not kept for the rest of the pool's life.
  constexpr std::size_t kKeptHandles = 4096;
  if (state_->scratch.capacity() > kKeptHandles) std::vector<Text>().swap(state_->scratch);
}

TextList TextPool::intern_handles(std::span<const Text> items) {
  if (items.empty()) return TextList();
  State& pool = state();
  const std::size_t hash = list_hash(items);
  auto same = [&](const detail::TextListEntry& entry) {
    if (entry.size != items.size()) return false;
    for (std::size_t i = 0; i < items.size(); ++i)
      if (entry.items()[i].entry() != items[i].entry()) return false;
    return true;
  };
  if (const detail::TextListEntry* found = pool.lists.find(hash, same)) return TextList(found);
  void* at = pool.allocate(sizeof(detail::TextListEntry) + items.size() * sizeof(Text));
  auto* entry = ::new (at) detail::TextListEntry{&pool, items.size()};
  std::memcpy(static_cast<std::byte*>(at) + sizeof(detail::TextListEntry), items.data(),
              items.size() * sizeof(Text));
  pool.lists.insert(hash, entry);
  return TextList(entry);
}

Text TextPool::adopt(Text text) {
  const detail::TextEntry* entry = text.entry();
  if (!entry || entry->pool == state_.get()) return text;
  return intern(text.view());
}

TextList TextPool::adopt(TextList list) {
  const detail::TextListEntry* entry = list.entry();
  if (!entry || entry->pool == state_.get()) return list;
  if (list.size() > kSharedItems)
    return TextList(
        state().intern_long(list.size(), [&](std::size_t i) { return list[i].view(); }));
  // The source list's handles stay valid while its texts are interned here.
  std::vector<Text>& items = state().scratch;
  items.clear();
  for (const Text& item : list) items.push_back(intern(item.view()));
  const TextList adopted = intern_handles(items);
  release_scratch();
  return adopted;
}

std::size_t TextPool::texts() const { return state_ ? state_->texts.size() : 0; }
std::size_t TextPool::lists() const { return state_ ? state_->lists.size() : 0; }

}  // namespace mobrel
