// Event records: what the engine remembers about each piece of content, tool call and
// tool output, and the integrity digest that chains every record to its inputs.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "mobrel/graph/input_list.h"
#include "mobrel/graph/text_pool.h"

namespace mobrel {

using EventId = std::uint64_t;
using Digest = std::array<std::uint8_t, 32>;

// How far ingested content is trusted; the values are the codes of the C interface.
enum class TrustLevel : std::uint8_t {
  System = 0,
  Operator = 1,
  User = 2,
  External = 3,
  Unknown = 4
};

// The level with that code; nothing for codes above 4.
std::optional<TrustLevel> trust_level_from_code(std::uint32_t code);

enum class EventKind : std::uint8_t { Content = 0, ToolCall = 1, ToolResult = 2 };

// Payload texts are handles into the store's text pool (see text_pool.h): a payload built
// for insertion may hold handles of any pool that outlives the insert, and the store keeps
// its own copy of each text.
struct ContentPayload {
  Text channel;
  Text sender;
  Digest content_hash{};
  std::uint32_t content_len = 0;
  TrustLevel trust = TrustLevel::System;
};

struct ToolCallPayload {
  Text tool;
  TextList param_keys;  // ascending byte order, unique
  Text call_text;
  Digest params_hash{};
  std::uint32_t params_len = 0;
};

struct ToolResultPayload {
  Text tool;
  Digest output_hash{};
  std::uint64_t reserved = 0;
  std::uint32_t output_len = 0;
  std::int32_t status = 0;
};

// One of the three payloads, with its kind. Held in the bytes the largest payload needs and
// one more for the kind, where a general variant would pad the kind to a word of its own:
// the saving is paid once per stored event.
class EventPayload {
 public:
  EventPayload() : EventPayload(ContentPayload{}) {}
  EventPayload(const ContentPayload& payload) { set(payload, EventKind::Content); }
  EventPayload(const ToolCallPayload& payload) { set(payload, EventKind::ToolCall); }
  EventPayload(const ToolResultPayload& payload) { set(payload, EventKind::ToolResult); }

  EventKind kind() const { return kind_; }

  template <typename Payload>
  bool holds() const {
    return kind_ == kind_for<Payload>();
  }
  // The payload, or null when it is of another kind.
  template <typename Payload>
  const Payload* get_if() const {
    return holds<Payload>() ? std::launder(reinterpret_cast<const Payload*>(bytes_)) : nullptr;
  }
  // The payload; throws std::bad_variant_access when it is of another kind.
  template <typename Payload>
  const Payload& get() const {
    if (!holds<Payload>()) throw std::bad_variant_access();
    return *get_if<Payload>();
  }
  // visit(payload) with the payload as its own type.
  template <typename Visit>
  decltype(auto) visit(Visit&& visit) const {
    switch (kind_) {
      case EventKind::ToolCall:
        return visit(*get_if<ToolCallPayload>());
      case EventKind::ToolResult:
        return visit(*get_if<ToolResultPayload>());
      case EventKind::Content:
        break;
    }
    return visit(*get_if<ContentPayload>());
  }

 private:
  static constexpr std::size_t kBytes =
      std::max({sizeof(ContentPayload), sizeof(ToolCallPayload), sizeof(ToolResultPayload)});

  template <typename Payload>
  static constexpr EventKind kind_for() {
    if constexpr (std::is_same_v<Payload, ToolCallPayload>) return EventKind::ToolCall;
    if constexpr (std::is_same_v<Payload, ToolResultPayload>) return EventKind::ToolResult;
    static_assert(std::is_same_v<Payload, ContentPayload> ||
                      std::is_same_v<Payload, ToolCallPayload> ||
                      std::is_same_v<Payload, ToolResultPayload>,
                  "not an event payload");
    return EventKind::Content;
  }

  template <typename Payload>
  void set(const Payload& payload, EventKind kind) {
    // Copying the bytes copies the payload: every payload is trivially copyable.
    static_assert(std::is_trivially_copyable_v<Payload> && alignof(Payload) <= 8);
    ::new (bytes_) Payload(payload);
    kind_ = kind;
  }

  alignas(8) unsigned char bytes_[kBytes];
  EventKind kind_;
};

EventKind kind_of(const EventPayload& payload);

struct EventRecord {
  // The layout of the hashed fields; every stored record has this one.
  static constexpr std::uint32_t version = 1;

  EventId id = 0;
  std::uint64_t timestamp_ms = 0;
  InputList inputs;  // the events this one derives from, in recording order
  EventPayload payload;
  // The integrity digest is kept by the store (EventStore::integrity), beside the others.
};

// BLAKE3 digest of a byte range, in BLAKE3's default (unkeyed) mode.
Digest blake3_digest(std::span<const std::uint8_t> bytes);
Digest blake3_digest(std::string_view bytes);

// Lengths of hashed byte strings are kept as 32 bits, saturating at the largest value.
std::uint32_t capped_length(std::size_t length);

// Appends the exact byte sequence that the integrity digest covers (everything but the
// input digests, which follow it in the hasher).
void append_integrity_prefix(std::vector<std::uint8_t>& out, EventId id, std::uint32_t version,
                             std::uint64_t timestamp_ms, const EventPayload& payload);

// The record's integrity digest: its own fields, then the digests of those inputs that
// exist, in input order.
Digest compute_integrity(EventId id, std::uint32_t version, std::uint64_t timestamp_ms,
                         const EventPayload& payload, std::span<const Digest> input_digests);

}  // namespace mobrel
