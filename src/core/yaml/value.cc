/*
 * Each value becomes a byte shape: a one-byte kind, then its payload as fixed-width numbers, raw
 * text or the 4-byte ids of its children. intern maps each distinct shape to the next free id, so
 * ids are dense from 0 in order of first appearance. Collections are shaped from ids that were
 * interned earlier, so equal children make equal shapes at a cost linear in the node's own size.
 * Hash, Equal and the sort comparator add to a thread-local YamlKeyWork tally. first_in_mapping
 * keeps, for each key id, the number of the last mapping that saw it.
 */
#include "yaml/value.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "util/keyed_hash.h"

namespace mobrel::detail {
namespace {

// Per thread, because Hash, Equal and the sort comparator have no access to the interner and must
// count somewhere shared.
thread_local YamlKeyWork key_work;

// Low byte first, so every number takes exactly 8 bytes and a shape does not depend on the host's
// byte order.
void append_u64(std::string& out, std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  out.append(bytes, 8);
}

// The same as append_u64, at the 4-byte width of an Id.
void append_id(std::string& out, YamlValueInterner::Id id) {
  char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(id >> (8 * i));
  out.append(bytes, 4);
}

// Length-prefixed, so the tag's end is known and a tag followed by an id cannot read as a
// different tag and id.
void append_text(std::string& out, std::string_view text) {
  append_u64(out, text.size());
  out.append(text);
}

// Equal floats get equal bits: one pattern for every NaN, and +0 for -0.
std::uint64_t float_key_bits(double value) {
  if (std::isnan(value)) return 0x7ff8000000000000ULL;
  if (value == 0) return 0;
  return std::bit_cast<std::uint64_t>(value);
}

// The kind's enum value leads every shape, so kinds never share a shape even when their payloads
// match, e.g. Int 1 and a Float whose bits spell 1.
std::string shape_of_kind(YamlValue::Kind kind) { return std::string(1, static_cast<char>(kind)); }

}  // namespace

YamlKeyWork& yaml_key_work() { return key_work; }

std::size_t YamlValueInterner::Hash::operator()(const std::string& shape) const {
  // Counted before hashing, so the total covers every shape the table hashes.
  key_work.hashed_bytes += shape.size();
  return static_cast<std::size_t>(keyed_hash(shape));
}

bool YamlValueInterner::Equal::operator()(const std::string& a, const std::string& b) const {
  // The shorter length bounds the bytes a comparison can examine.
  key_work.compared_bytes += std::min(a.size(), b.size());
  return a == b;
}

YamlValueInterner::Id YamlValueInterner::intern(std::string shape) {
  // try_emplace keeps the existing id for a known shape and inserts `next` only for a new one.
  const Id next = static_cast<Id>(ids_.size());
  return ids_.try_emplace(std::move(shape), next).first->second;
}

YamlValueInterner::Id YamlValueInterner::scalar(const YamlValue& value) {
  std::string shape = shape_of_kind(value.kind);
  switch (value.kind) {
    case YamlValue::Kind::Bool:
      shape.push_back(value.boolean ? 1 : 0);
      break;
    case YamlValue::Kind::Int:
      // Negative values keep their two's-complement bits; the kind byte keeps them apart from
      // UInt.
      append_u64(shape, static_cast<std::uint64_t>(value.int_value));
      break;
    case YamlValue::Kind::UInt:
      append_u64(shape, value.uint_value);
      break;
    case YamlValue::Kind::Float:
      append_u64(shape, float_key_bits(value.float_value));
      break;
    case YamlValue::Kind::String:
      // No length prefix is needed: the text ends the shape.
      shape.append(value.text);
      break;
    // A null's shape is the kind byte alone, so all nulls share one id.
    default:  // Null; collections are interned from their children's ids
      break;
  }
  return intern(std::move(shape));
}

YamlValueInterner::Id YamlValueInterner::sequence(std::span<const Id> items) {
  std::string shape = shape_of_kind(YamlValue::Kind::Sequence);
  // Order is kept: [a, b] and [b, a] get different ids.
  for (Id item : items) append_id(shape, item);
  return intern(std::move(shape));
}

YamlValueInterner::Id YamlValueInterner::tagged(std::string_view tag, Id item) {
  std::string shape = shape_of_kind(YamlValue::Kind::Tagged);
  append_text(shape, tag);
  append_id(shape, item);
  return intern(std::move(shape));
}

YamlValueInterner::Id YamlValueInterner::mapping(std::vector<Entry> entries) {
  // Keys are distinct, so ordering by key id alone settles the order of the set.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    ++key_work.ordering_steps;
    return a.first < b.first;
  });
  // With key ids a=3 and b=5, both {b: 1, a: 2} and {a: 2, b: 1} give the shape kind, 3, id(2), 5,
  // id(1).
  std::string shape = shape_of_kind(YamlValue::Kind::Mapping);
  for (const auto& [key, value] : entries) {
    append_id(shape, key);
    append_id(shape, value);
  }
  return intern(std::move(shape));
}

bool YamlValueInterner::first_in_mapping(std::uint32_t mapping, Id key) {
  // Slots are added lazily up to the current id count and start at 0, which new_mapping never
  // returns because it pre-increments, so a new slot never reads as seen.
  if (key >= last_mapping_of_key_.size()) last_mapping_of_key_.resize(ids_.size(), 0);
  // The same number means this key already appeared in this mapping, which makes it a duplicate.
  if (last_mapping_of_key_[key] == mapping) return false;
  last_mapping_of_key_[key] = mapping;
  return true;
}

}  // namespace mobrel::detail
