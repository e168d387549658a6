/*
 * Indexes content recorded per event so that a later value can be traced back to the earliest
 * event carrying a requested label. Content is split into significant folded pieces, and each
 * piece is interned once into an arena behind an open-addressing table. Vouching content only
 * marks its pieces as vouched; other content appends per-event chunks of piece occurrences. Labels
 * attach to events, and a tracked label leaves one hit per piece it reaches, keeping the earliest
 * event. add_content, add_label and track_labels may come in any order, because each one
 * back-fills hits for the others; find and find_all split a query value the same way and read
 * those hits.
 */
#include "mobrel/trace/provenance.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "trace/value_tokens.h"
#include "util/keyed_hash.h"

namespace mobrel {
namespace {

// Counts held in 32 bits stop well before they could wrap; long before that, memory runs out.
void check_room(std::size_t count) {
  // Callers pass the size plus one before appending, so every id stays below 2^31 and id + 1 still
  // fits in 32 bits; a count of exactly 2^31 already throws.
  if (count >= (std::size_t{1} << 31)) throw std::bad_alloc();
}

// A bijective mix of 64 bits, under the process's key so that no input can aim at a bucket.
std::uint64_t mix64(std::uint64_t key) {
  key ^= detail::process_hash_key()[0];
  // Each xor-shift and each odd multiply is invertible, so distinct keys still give distinct
  // outputs after the keyed xor.
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  key *= 0xc4ceb9fe1a85ec53ULL;
  key ^= key >> 33;
  return key;
}

// Views the bytes as characters without copying, so the view lives only as long as the content
// span.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// System, Operator and User origins vouch and carry no label; External and Unknown origins do not
// vouch and carry the "external" label.
ContentOrigin ContentOrigin::for_trust(TrustLevel trust) {
  ContentOrigin origin;
  switch (trust) {
    case TrustLevel::System:
    case TrustLevel::Operator:
    case TrustLevel::User:
      origin.vouches = true;
      break;
    case TrustLevel::External:
    case TrustLevel::Unknown:
      origin.labels.emplace_back("external");
      break;
  }
  return origin;
}

// Event ids are often small and sequential, and mixing spreads them over the bucket bits.
std::size_t ProvenanceIndex::IdHash::operator()(EventId id) const { return mix64(id); }
std::size_t ProvenanceIndex::TextHash::operator()(std::string_view text) const {
  return detail::keyed_hash(text);
}

// ---- pieces

std::optional<ProvenanceIndex::PieceId> ProvenanceIndex::lookup_piece(
    std::string_view folded) const {
  if (table_.empty()) return std::nullopt;
  // Only the top 32 hash bits are kept and stored per entry; their low bits, masked by the
  // power-of-two table size, choose the first bucket.
  const auto hash = static_cast<std::uint32_t>(detail::keyed_hash(folded) >> 32);
  const std::size_t mask = table_.size() - 1;
  // The probe always ends because the table is kept at most half full, so an empty entry exists.
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const TableEntry& entry = table_[i];
    // Entries are never removed, so an empty entry proves the piece is absent.
    if (entry.piece_plus_one == 0) return std::nullopt;
    // Comparing the stored hash first skips the byte compare for nearly every collision.
    if (entry.hash != hash) continue;
    const Piece& piece = pieces_[entry.piece_plus_one - 1];
    if (piece.length == folded.size() &&
        std::memcmp(arena_.data() + piece.offset, folded.data(), folded.size()) == 0)
      return entry.piece_plus_one - 1;
  }
}

// Returns the existing id for equal bytes; otherwise the piece is appended to pieces_ and arena_
// and then entered in the table.
ProvenanceIndex::PieceId ProvenanceIndex::intern_piece(std::string_view folded) {
  const auto hash = static_cast<std::uint32_t>(detail::keyed_hash(folded) >> 32);
  if (!table_.empty()) {
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const TableEntry& entry = table_[i];
      if (entry.piece_plus_one == 0) break;
      if (entry.hash != hash) continue;
      const Piece& piece = pieces_[entry.piece_plus_one - 1];
      if (piece.length == folded.size() &&
          std::memcmp(arena_.data() + piece.offset, folded.data(), folded.size()) == 0)
        return entry.piece_plus_one - 1;
    }
  }
  check_room(pieces_.size() + 1);
  // Throws once the arena would reach 2^40 bytes.
  if (arena_.size() + folded.size() >= (std::uint64_t{1} << 40)) throw std::bad_alloc();
  // Growing before insertion keeps the load at or below half: a 16-entry table takes 8 pieces, and
  // the 9th gives 18 > 16, so it grows to 32. The first call on an empty table grows it to 16.
  if ((pieces_.size() + 1) * 2 > table_.size()) grow_table();
  const auto id = static_cast<PieceId>(pieces_.size());
  Piece piece{};
  piece.offset = arena_.size();
  piece.length = folded.size();
  piece.vouched = 0;
  pieces_.push_back(piece);
  arena_.append(folded);
  // The mask is read again because growth may have changed the table size.
  const std::size_t mask = table_.size() - 1;
  std::size_t i = hash & mask;
  while (table_[i].piece_plus_one != 0) i = (i + 1) & mask;
  // Storing id + 1 leaves 0 free to mark an empty entry.
  table_[i] = TableEntry{id + 1, hash};
  return id;
}

// The entries keep the hash bits that place them, so growing reads no piece bytes.
void ProvenanceIndex::grow_table() {
  // Starts at 16 and doubles, so the size stays a power of two and masking works.
  std::vector<TableEntry> grown(std::max<std::size_t>(16, table_.size() * 2));
  const std::size_t mask = grown.size() - 1;
  for (const TableEntry& entry : table_) {
    if (entry.piece_plus_one == 0) continue;
    std::size_t i = entry.hash & mask;
    while (grown[i].piece_plus_one != 0) i = (i + 1) & mask;
    grown[i] = entry;
  }
  table_.swap(grown);
}

// ---- labels and events

const ProvenanceIndex::LabelId* ProvenanceIndex::lookup_label(std::string_view label) const {
  const auto found = label_ids_.find(label);
  return found == label_ids_.end() ? nullptr : &found->second;
}

ProvenanceIndex::LabelId ProvenanceIndex::intern_label(std::string_view label) {
  if (const LabelId* id = lookup_label(label)) return *id;
  check_room(label_texts_.size() + 1);
  const auto id = static_cast<LabelId>(label_texts_.size());
  // label_texts_, tracked_ and carriers_ are all indexed by LabelId, so they grow in step.
  label_texts_.emplace_back(label);
  label_ids_.emplace(label_texts_.back(), id);
  tracked_.push_back(0);
  carriers_.emplace_back();
  return id;
}

std::optional<ProvenanceIndex::Slot> ProvenanceIndex::lookup_event(EventId id) const {
  // dense_slots_ holds slot + 1, with 0 meaning no event.
  if (id < dense_slots_.size() && dense_slots_[id] != 0) return dense_slots_[id] - 1;
  // Skips the map lookup while the map is empty.
  if (sparse_slots_.empty()) return std::nullopt;
  const auto found = sparse_slots_.find(id);
  if (found == sparse_slots_.end()) return std::nullopt;
  return found->second;
}

// Small ids, as an engine hands them out, go to a plain array that stays within a constant
// factor of the number of events; any others to a hash map.
ProvenanceIndex::Slot ProvenanceIndex::event_slot(EventId id) {
  if (const auto slot = lookup_event(id)) return *slot;
  check_room(events_.size() + 1);
  const auto slot = static_cast<Slot>(events_.size());
  events_.push_back(Event{id});
  // With 10 events, any id up to 2*10+4096 = 4116 goes into the array; an id of 1000000 goes to
  // the map. An id already inside the array's range always stays dense.
  if (id < dense_slots_.size() || id <= 2 * events_.size() + 4096) {
    if (id >= dense_slots_.size()) dense_slots_.resize(id + 1, 0);
    dense_slots_[id] = slot + 1;
  } else {
    sparse_slots_.emplace(id, slot);
  }
  return slot;
}

bool ProvenanceIndex::insert_own(Slot slot, LabelId label) {
  // Grows at half load, as the piece table does, so the probe loops below always meet an empty
  // entry.
  if ((own_count_ + 1) * 2 > own_.size()) {
    std::vector<std::uint64_t> grown(std::max<std::size_t>(16, own_.size() * 2), 0);
    const std::size_t mask = grown.size() - 1;
    for (std::uint64_t key : own_) {
      if (key == 0) continue;
      std::size_t i = mix64(key) & mask;
      while (grown[i] != 0) i = (i + 1) & mask;
      grown[i] = key;
    }
    own_.swap(grown);
  }
  // Packs slot + 1 above the label, so a key is never 0, which marks an empty entry. For example,
  // slot 0 with label 3 gives 0x100000003.
  const std::uint64_t key = (std::uint64_t{slot} + 1) << 32 | label;
  const std::size_t mask = own_.size() - 1;
  std::size_t i = mix64(key) & mask;
  for (; own_[i] != 0; i = (i + 1) & mask)
    if (own_[i] == key) return false;
  own_[i] = key;
  ++own_count_;
  return true;
}

bool ProvenanceIndex::holds_own(Slot slot, LabelId label) const {
  if (own_.empty()) return false;
  const std::uint64_t key = (std::uint64_t{slot} + 1) << 32 | label;
  const std::size_t mask = own_.size() - 1;
  for (std::size_t i = mix64(key) & mask; own_[i] != 0; i = (i + 1) & mask)
    if (own_[i] == key) return true;
  return false;
}

void ProvenanceIndex::note_hit(PieceId piece, LabelId label, EventId event) {
  // Each piece's hits form a singly linked list through indices into hits_, ended by kNone, with
  // at most one hit per label.
  for (std::uint32_t h = pieces_[piece].hits; h != kNone; h = hits_[h].next) {
    if (hits_[h].label == label) {
      // Keeps the earliest event: a hit at event 7 followed by event 3 becomes 3.
      hits_[h].event = std::min(hits_[h].event, event);
      return;
    }
  }
  check_room(hits_.size() + 1);
  // Prepends the new hit to the piece's list.
  hits_.push_back(Hit{event, label, pieces_[piece].hits});
  pieces_[piece].hits = static_cast<std::uint32_t>(hits_.size() - 1);
}

void ProvenanceIndex::note_hits(const Chunk& chunk, LabelId label, EventId event) {
  // A chunk covers occurrences_[begin, begin + count).
  for (std::uint64_t k = chunk.begin; k < chunk.begin + chunk.count; ++k)
    note_hit(occurrences_[k], label, event);
}

void ProvenanceIndex::note_hits(Slot slot, LabelId label) {
  const Event& event = events_[slot];
  // Walks every chunk the event has received across calls, in the order they were added.
  for (std::uint32_t c = event.first_chunk; c != kNone; c = chunks_[c].next)
    note_hits(chunks_[c], label, event.id);
}

// ---- the operations

void ProvenanceIndex::add_content(EventId id, std::span<const std::uint8_t> content,
                                  const ContentOrigin& origin) {
  // Vouching content only needs its pieces marked: nothing it holds can ever be traced, so
  // the event keeps no list of them.
  if (origin.vouches) {
    // This path never creates an event slot; only the labels below may create one.
    detail::for_each_significant_piece(as_text(content), scratch_,
                                       [&](std::string_view folded, std::size_t, std::size_t) {
                                         pieces_[intern_piece(folded)].vouched = 1;
                                         return true;
                                       });
    for (const std::string& label : origin.labels) add_label(id, label);
    return;
  }
  // The slot is created lazily on the first piece, so content with no significant piece adds no
  // event unless it brings labels.
  std::optional<Slot> slot = lookup_event(id);
  const std::uint64_t begin = occurrences_.size();
  detail::for_each_significant_piece(as_text(content), scratch_,
                                     [&](std::string_view folded, std::size_t, std::size_t) {
                                       if (!slot) slot = event_slot(id);
                                       const PieceId piece = intern_piece(folded);
                                       Piece& entry = pieces_[piece];
                                       // A piece whose last_event is already this slot is not
                                       // listed again for it.
                                       if (entry.last_event != *slot) {
                                         entry.last_event = *slot;
                                         occurrences_.push_back(piece);
                                       }
                                       return true;
                                     });
  const std::uint64_t count = occurrences_.size() - begin;
  if (count > 0) {
    check_room(chunks_.size() + 1);
    check_room(count);
    chunks_.push_back(Chunk{begin, static_cast<std::uint32_t>(count), kNone});
    const auto chunk = static_cast<std::uint32_t>(chunks_.size() - 1);
    Event& event = events_[*slot];
    // Appends at the tail so the chunk order follows the calls.
    if (event.last_chunk == kNone) {
      event.first_chunk = chunk;
    } else {
      chunks_[event.last_chunk].next = chunk;
    }
    event.last_chunk = chunk;
    // Tracked labels the event carries already reach the new pieces here; labels the origin
    // brings reach all of the event's pieces below.
    for (LabelId label : tracked_list_)
      if (holds_own(*slot, label)) note_hits(chunks_[chunk], label, id);
  }
  // A label the event already holds makes insert_own return false, so no hits are noted again.
  for (const std::string& label : origin.labels) add_label(id, label);
}

void ProvenanceIndex::add_label(EventId id, std::string_view label) {
  const LabelId label_id = intern_label(label);
  const Slot slot = event_slot(id);
  // Stops here for a label the event already carries.
  if (!insert_own(slot, label_id)) return;
  carriers_[label_id].push_back(slot);
  if (tracked_[label_id]) note_hits(slot, label_id);
}

void ProvenanceIndex::track_labels(std::span<const std::string> labels) {
  for (const std::string& label : labels) {
    const LabelId label_id = intern_label(label);
    // A label that is already tracked needs no back-fill.
    if (tracked_[label_id]) continue;
    tracked_[label_id] = 1;
    tracked_list_.push_back(label_id);
    // Back-fills hits for every event that carried the label before tracking started.
    for (Slot slot : carriers_[label_id]) note_hits(slot, label_id);
  }
}

bool ProvenanceIndex::tracks(std::string_view label) const {
  const LabelId* id = lookup_label(label);
  return id != nullptr && tracked_[*id];
}

std::vector<ProvenanceIndex::LabelId> ProvenanceIndex::asked_labels(
    std::span<const std::string> labels) const {
  std::vector<LabelId> asked;
  for (const std::string& label : labels) {
    const LabelId* id = lookup_label(label);
    // Unknown and untracked labels drop out; the position in the result sets each label's rank in
    // trace_of.
    if (id != nullptr && tracked_[*id]) asked.push_back(*id);
  }
  return asked;
}

bool ProvenanceIndex::trace_of(PieceId piece, const std::vector<LabelId>& asked, Trace& out) const {
  const Piece& entry = pieces_[piece];
  // A piece seen in vouching content never traces, whatever labels reach it.
  if (entry.vouched) return false;
  std::size_t best_rank = asked.size();
  EventId best_event = 0;
  for (std::uint32_t h = entry.hits; h != kNone; h = hits_[h].next) {
    const Hit& hit = hits_[h];
    const auto rank =
        static_cast<std::size_t>(std::find(asked.begin(), asked.end(), hit.label) - asked.begin());
    if (rank == asked.size()) continue;
    // Prefers the earliest event and breaks ties with the lower rank: a hit (B, rank 1, event 5)
    // beats (A, rank 0, event 9).
    if (best_rank == asked.size() || hit.event < best_event ||
        (hit.event == best_event && rank < best_rank)) {
      best_rank = rank;
      best_event = hit.event;
    }
  }
  // None of the piece's hits carry an asked label.
  if (best_rank == asked.size()) return false;
  out.event = best_event;
  out.label = label_texts_[asked[best_rank]];
  return true;
}

std::optional<ProvenanceIndex::Trace> ProvenanceIndex::find(
    std::string_view value, std::span<const std::string> labels) const {
  const std::vector<LabelId> asked = asked_labels(labels);
  if (asked.empty() || pieces_.empty()) return std::nullopt;
  std::optional<Trace> found;
  std::string scratch;
  detail::for_each_significant_piece(
      value, scratch, [&](std::string_view folded, std::size_t offset, std::size_t length) {
        const auto piece = lookup_piece(folded);
        if (!piece) return true;
        Trace trace;
        if (!trace_of(*piece, asked, trace)) return true;
        trace.piece = folded;
        trace.offset = offset;
        trace.length = length;
        found = std::move(trace);
        // Returning false stops the walk at the first traceable piece in value order.
        return false;
      });
  return found;
}

std::vector<ProvenanceIndex::Trace> ProvenanceIndex::find_all(
    std::string_view value, std::span<const std::string> labels) const {
  std::vector<Trace> traces;
  const std::vector<LabelId> asked = asked_labels(labels);
  if (asked.empty() || pieces_.empty()) return traces;
  std::unordered_set<PieceId> seen;
  std::string scratch;
  detail::for_each_significant_piece(
      value, scratch, [&](std::string_view folded, std::size_t offset, std::size_t length) {
        const auto piece = lookup_piece(folded);
        // A repeated piece is reported only at its first position.
        if (!piece || !seen.insert(*piece).second) return true;
        Trace trace;
        if (!trace_of(*piece, asked, trace)) return true;
        trace.piece = folded;
        trace.offset = offset;
        trace.length = length;
        traces.push_back(std::move(trace));
        return true;
      });
  return traces;
}

// Gives an estimate of the heap use, not an exact count.
std::size_t ProvenanceIndex::memory_bytes() const {
  const auto heap_string = [](const std::string& s) {
    return s.capacity() > 15 ? s.capacity() + 1 : 0;  // beyond the inline buffer
  };
  // A node of a hash map: the value, the link, the cached hash.
  const auto map_bytes = [](const auto& map) {
    using Node = typename std::decay_t<decltype(map)>::value_type;
    // Estimates a bucket array of pointers plus, per node, the value, a link and a cached hash.
    return map.bucket_count() * sizeof(void*) + map.size() * (sizeof(Node) + 2 * sizeof(void*));
  };
  // Includes the inline parts of every member, such as vector headers.
  std::size_t bytes = sizeof(*this);
  bytes += heap_string(arena_) + heap_string(scratch_);
  bytes += pieces_.capacity() * sizeof(Piece) + table_.capacity() * sizeof(TableEntry);
  bytes += hits_.capacity() * sizeof(Hit) + occurrences_.capacity() * sizeof(PieceId);
  bytes += chunks_.capacity() * sizeof(Chunk) + events_.capacity() * sizeof(Event);
  bytes += dense_slots_.capacity() * sizeof(Slot) + map_bytes(sparse_slots_);
  for (const std::string& text : label_texts_) bytes += sizeof(std::string) + heap_string(text);
  bytes += map_bytes(label_ids_);
  bytes += tracked_.capacity() + tracked_list_.capacity() * sizeof(LabelId);
  bytes += carriers_.capacity() * sizeof(std::vector<Slot>);
  for (const auto& carriers : carriers_) bytes += carriers.capacity() * sizeof(Slot);
  bytes += own_.capacity() * sizeof(std::uint64_t);
  return bytes;
}

}  // namespace mobrel
