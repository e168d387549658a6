// The one definition of a record's integrity digest, shared by the store that computes it and
// the graph verifier that recomputes it from an export.
#pragma once

#include <blake3.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "graph/digest_column.h"
#include "mobrel/graph/event_record.h"

namespace mobrel::detail {

// BLAKE3 of the record's own fields (append_integrity_prefix) followed by the digests of those
// of its inputs that were stored before it, in input order. The inputs are the leading run
// 0..r-1 followed by `listed`:
//   earlier   the digests of the records stored before this one, ascending by id;
//   run       how many of them belong to ids of the leading run (they come first);
//   find(id)  the digest of a record stored before this one, or null.
// A record whose only inputs form the run hashes through the column, which reuses the
// chaining values of earlier hashes, so a session where every event derives from all earlier
// ones costs linear time. `prefix` is scratch space, reused across calls.
template <typename Find>
Digest record_digest(std::vector<std::uint8_t>& prefix, EventId id, std::uint32_t version,
                     std::uint64_t timestamp_ms, const EventPayload& payload,
                     std::span<const EventId> listed, DigestColumn& earlier, std::size_t run,
                     Find&& find) {
  prefix.clear();
  append_integrity_prefix(prefix, id, version, timestamp_ms, payload);
  if (listed.empty()) return earlier.hash(prefix, run);
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, prefix.data(), prefix.size());
  blake3_hasher_update(&hasher, earlier.digests().data(), run * sizeof(Digest));
  for (EventId input : listed)
    if (const Digest* found = find(input))
      blake3_hasher_update(&hasher, found->data(), found->size());
  Digest out;
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

}  // namespace mobrel::detail
