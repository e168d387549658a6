/*
 * Builds the bytes hashed for an event's integrity digest and computes BLAKE3 digests over them.
 * write_fields emits the id, version, timestamp, a kind code and the payload's fields in a fixed
 * order through HashInput, which writes integers little-endian and each text as a four-byte length
 * followed by its bytes. It runs twice, first into a Measure to size the buffer and then into a
 * Writer, so both passes must emit exactly the same bytes. compute_integrity hashes that prefix
 * followed by the input digests with one streaming hasher.
 */
#include "mobrel/graph/event_record.h"

#include <blake3.h>

#include <bit>
#include <cstring>
#include <limits>

#include "graph/blake3_tree.h"

namespace mobrel {
namespace {

// The integrity fields in their fixed order, written to `Out`: a Measure first, to size the
// buffer once, then a Writer into it.
template <typename Out>
class HashInput {
 public:
  explicit HashInput(Out& out) : out_(out) {}

  template <typename Int>
  void integer(Int value) {
    // Working on the unsigned bits gives the same bytes on either byte order, negative values
    // included: an int32 of -2 is written FE FF FF FF.
    auto bits = static_cast<std::make_unsigned_t<Int>>(value);
    std::uint8_t little_endian[sizeof(Int)];
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(little_endian, &bits, sizeof(Int));
    } else {
      for (std::size_t i = 0; i < sizeof(Int); ++i)
        little_endian[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    out_.put(little_endian, sizeof(Int));
  }
  void text(std::string_view value) {
    // The length goes first so that adjacent texts split unambiguously: "ab" is written 02 00 00
    // 00 'a' 'b'.
    integer(capped_length(value.size()));
    out_.put(value.data(), value.size());
  }
  void digest(const Digest& value) { out_.put(value.data(), value.size()); }

  void payload(const ContentPayload& p) {
    text(p.channel);
    text(p.sender);
    digest(p.content_hash);
    integer(p.content_len);
    integer(static_cast<std::uint8_t>(p.trust));  // one byte, the trust code
  }
  void payload(const ToolCallPayload& p) {
    text(p.tool);
    digest(p.params_hash);
    integer(p.params_len);
    for (const Text& key : p.param_keys) text(key);
    text(p.call_text);
  }
  void payload(const ToolResultPayload& p) {
    text(p.tool);
    digest(p.output_hash);
    integer(p.output_len);
    integer(p.reserved);
    integer(p.status);
  }

 private:
  Out& out_;
};

// Only counts bytes, so its total equals what a Writer writes for the same arguments and the
// buffer is resized once.
struct Measure {
  std::size_t size = 0;
  void put(const void*, std::size_t n) { size += n; }
};

struct Writer {
  std::uint8_t* at;
  void put(const void* bytes, std::size_t n) {
    // Skipping memcpy when n is zero keeps it away from an empty view whose data pointer may be
    // null, which memcpy does not allow even for zero bytes.
    if (n > 0) std::memcpy(at, bytes, n);
    at += n;
  }
};

template <typename Out>
void write_fields(Out& out, EventId id, std::uint32_t version, std::uint64_t timestamp_ms,
                  const EventPayload& payload) {
  HashInput<Out> input(out);
  input.integer(id);
  input.integer(version);
  input.integer(timestamp_ms);
  // The written code is the kind's value plus one, so the first kind is written as 1 and the byte
  // is never 0.
  input.integer(static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind_of(payload)) + 1));
  payload.visit([&](const auto& p) { input.payload(p); });
}

}  // namespace

EventKind kind_of(const EventPayload& payload) { return payload.kind(); }

std::optional<TrustLevel> trust_level_from_code(std::uint32_t code) {
  // Codes from 0 through Unknown's value map directly onto TrustLevel; any larger code, such as
  // 256, gives no value.
  if (code > static_cast<std::uint32_t>(TrustLevel::Unknown)) return std::nullopt;
  return static_cast<TrustLevel>(code);
}

Digest blake3_digest(std::span<const std::uint8_t> bytes) {
  // Inputs of at most detail::kOneChunk bytes take the single-chunk path; longer ones go through
  // the library's streaming hasher.
  if (bytes.size() <= detail::kOneChunk)
    return detail::blake3_one_chunk(bytes.data(), bytes.size());
  detail::blake3_ready();
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  Digest out;
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

Digest blake3_digest(std::string_view bytes) {
  return blake3_digest(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::uint32_t capped_length(std::size_t length) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Saturates instead of truncating: a length of 2^32 + 5 becomes 4294967295, not 5.
  return length > kMax ? kMax : static_cast<std::uint32_t>(length);
}

void append_integrity_prefix(std::vector<std::uint8_t>& out, EventId id, std::uint32_t version,
                             std::uint64_t timestamp_ms, const EventPayload& payload) {
  Measure measure;
  write_fields(measure, id, version, timestamp_ms, payload);
  // Appends after whatever out already holds; the resize adds exactly measure.size bytes, which
  // the Writer pass then fills.
  const std::size_t start = out.size();
  out.resize(start + measure.size);
  Writer writer{out.data() + start};
  write_fields(writer, id, version, timestamp_ms, payload);
}

Digest compute_integrity(EventId id, std::uint32_t version, std::uint64_t timestamp_ms,
                         const EventPayload& payload, std::span<const Digest> input_digests) {
  std::vector<std::uint8_t> prefix;
  append_integrity_prefix(prefix, id, version, timestamp_ms, payload);
  detail::blake3_ready();
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  // The hashed bytes are the prefix and then each input digest's 32 bytes in order; with no inputs
  // only the prefix is hashed.
  blake3_hasher_update(&hasher, prefix.data(), prefix.size());
  // The input digests are contiguous: one update covers them all.
  blake3_hasher_update(&hasher, input_digests.data(), input_digests.size_bytes());
  Digest out;
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

}  // namespace mobrel
