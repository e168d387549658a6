#include "mobrel/graph/text_pool.h"

#include <algorithm>
#include <functional>
#include <new>
#include <ostream>
#include <vector>

namespace mobrel {
namespace {

// Open addressing over (hash, entry) slots: finding an entry allocates nothing and compares
// bytes only where the full hashes agree.
template <typename Entry>
class EntryTable {
 public:
  template <typename Matches>
  const Entry* find(std::size_t hash, Matches&& matches) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask; slots_[i].entry; i = (i + 1) & mask)
      if (slots_[i].hash == hash && matches(*slots_[i].entry)) return slots_[i].entry;
    return nullptr;
  }

  void insert(std::size_t hash, const Entry* entry) {
    // At most half full, so probe runs stay short.
    if (2 * (size_ + 1) > slots_.size()) grow();
    place(hash, entry);
    ++size_;
  }

  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::size_t hash = 0;
    const Entry* entry = nullptr;
  };

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(16, 2 * old.size()), Slot{});
    for (const Slot& slot : old)
      if (slot.entry) place(slot.hash, slot.entry);
  }

  void place(std::size_t hash, const Entry* entry) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].entry) i = (i + 1) & mask;
    slots_[i] = {hash, entry};
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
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
  EntryTable<detail::TextEntry> texts;
  EntryTable<detail::TextListEntry> lists;
  std::vector<Text> scratch;  // the handles of a list being interned, reused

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
  if (const detail::TextEntry* found = pool.texts.find(
          hash, [&](const detail::TextEntry& entry) {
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
  std::vector<Text>& items = state().scratch;
  items.clear();
  for (std::string_view text : texts) items.push_back(intern(text));
  return intern_handles(items);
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
  // The source list's handles stay valid while its texts are interned here.
  std::vector<Text>& items = state().scratch;
  items.clear();
  for (const Text& item : list) items.push_back(intern(item.view()));
  return intern_handles(items);
}

std::size_t TextPool::texts() const { return state_ ? state_->texts.size() : 0; }
std::size_t TextPool::lists() const { return state_ ? state_->lists.size() : 0; }

}  // namespace mobrel
