#include "graph/digest_column.h"

#include <blake3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace mobrel {
namespace {

// The reference: one plain BLAKE3 hasher over the concatenated bytes.
Digest plain_hash(const std::vector<std::uint8_t>& prefix, std::span<const Digest> digests) {
  std::vector<std::uint8_t> bytes = prefix;
  const auto* column = reinterpret_cast<const std::uint8_t*>(digests.data());
  bytes.insert(bytes.end(), column, column + digests.size_bytes());
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  Digest out;
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

class Bytes {
 public:
  explicit Bytes(std::uint64_t seed) : random_(seed) {}

  Digest digest() {
    Digest d;
    for (std::uint8_t& b : d) b = static_cast<std::uint8_t>(random_());
    return d;
  }
  std::vector<std::uint8_t> prefix(std::size_t len) {
    std::vector<std::uint8_t> p(len);
    for (std::uint8_t& b : p) b = static_cast<std::uint8_t>(random_());
    return p;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(random_() % n); }

 private:
  std::mt19937_64 random_;
};

// Each prefix length hashes the column at every size from 0 up to past 40 chunks, so the end of
// the input crosses every chunk boundary, and the digest region starts on, just before and just
// after chunk boundaries.
TEST(DigestColumnTest, GrowingColumnMatchesPlainHashAtEveryPrefixLength) {
  for (std::size_t prefix_len :
       {0, 1, 31, 32, 33, 120, 991, 992, 1023, 1024, 1025, 2047, 2048, 2049, 3000, 4103, 9000}) {
    SCOPED_TRACE("prefix length " + std::to_string(prefix_len));
    Bytes bytes(prefix_len);
    const std::vector<std::uint8_t> prefix = bytes.prefix(prefix_len);
    DigestColumn column;
    for (std::size_t count = 0; count <= 1300; ++count) {
      ASSERT_EQ(column.hash(prefix), plain_hash(prefix, column.digests())) << "count " << count;
      column.append(bytes.digest());
    }
  }
}

// Inputs whose chunk count lies just below, at and just above a power of two, where the left
// subtree of the root changes size. The column grows in jumps between hashes, so the remembered
// chaining values catch up over many chunks at once.
TEST(DigestColumnTest, ChunkCountsAroundPowersOfTwoMatchPlainHash) {
  for (std::size_t prefix_len : {0, 120, 1025}) {
    SCOPED_TRACE("prefix length " + std::to_string(prefix_len));
    Bytes bytes(7 + prefix_len);
    const std::vector<std::uint8_t> prefix = bytes.prefix(prefix_len);
    DigestColumn column;
    for (std::size_t chunks = 2; chunks <= 1024; chunks *= 2) {
      const std::size_t at = (chunks * 1024 - prefix_len) / 32;
      for (std::size_t count = at - 2; count <= at + 2; ++count) {
        while (column.size() < count) column.append(bytes.digest());
        ASSERT_EQ(column.hash(prefix), plain_hash(prefix, column.digests()))
            << chunks << " chunks, count " << count;
      }
    }
  }
}

// The first hash of a prefix length compresses the chunk holding the prefix's end beside the
// column's first complete chunks. Every column size from no complete chunk to past two full
// batches of them, each prefix length's first hash taken there, then a few more as it grows.
TEST(DigestColumnTest, FirstHashOfAPrefixLengthMatchesPlainHashAtEveryColumnSize) {
  for (std::size_t prefix_len : {1, 86, 1000, 1024, 1025, 2100}) {
    SCOPED_TRACE("prefix length " + std::to_string(prefix_len));
    Bytes bytes(3 + prefix_len);
    const std::vector<std::uint8_t> prefix = bytes.prefix(prefix_len);
    std::vector<Digest> digests;
    for (std::size_t chunks_after = 0; chunks_after <= 132; ++chunks_after) {
      const std::size_t count = (chunks_after * 1024 + 1024 - prefix_len % 1024) / 32;
      while (digests.size() < count + 3) digests.push_back(bytes.digest());
      DigestColumn column;
      for (std::size_t i = 0; i < count; ++i) column.append(digests[i]);
      for (std::size_t i = count; i < count + 3; ++i) {
        ASSERT_EQ(column.hash(prefix), plain_hash(prefix, column.digests()))
            << chunks_after << " chunks after the prefix, count " << column.size();
        column.append(digests[i]);
      }
    }
  }
}

// Each event has fields of its own: hashes with one prefix length but new prefix bytes every
// time, the chunk holding the prefix's end complete or not, and counts going back and forth.
TEST(DigestColumnTest, NewPrefixBytesOfOneLengthMatchPlainHash) {
  for (std::size_t prefix_len : {1, 86, 1000, 1023, 1024, 1025, 2100, 3072}) {
    SCOPED_TRACE("prefix length " + std::to_string(prefix_len));
    Bytes bytes(5 + prefix_len);
    DigestColumn column;
    for (std::size_t event = 0; event < 260; ++event) {
      for (std::size_t count : {event, event / 2, event - event % 32}) {
        const std::vector<std::uint8_t> prefix = bytes.prefix(prefix_len);
        ASSERT_EQ(column.hash(prefix, count), plain_hash(prefix, column.digests().first(count)))
            << "event " << event << ", count " << count;
      }
      column.append(bytes.digest());
    }
  }
}

// Hashes of the first `count` digests of a longer column, in an order that goes back and forth,
// including the empty input and inputs made of prefix bytes only.
TEST(DigestColumnTest, CountsBelowTheColumnSizeMatchPlainHash) {
  Bytes bytes(11);
  DigestColumn column;
  for (int i = 0; i < 3000; ++i) column.append(bytes.digest());
  const std::size_t counts[] = {2999, 0, 1, 31, 32, 33, 1000, 100, 2048, 3000, 64, 2047, 5};
  for (std::size_t prefix_len : {0, 1, 120, 1024, 1025, 2500}) {
    const std::vector<std::uint8_t> prefix = bytes.prefix(prefix_len);
    for (std::size_t count : counts) {
      ASSERT_EQ(column.hash(prefix, count), plain_hash(prefix, column.digests().first(count)))
          << "prefix length " << prefix_len << ", count " << count;
    }
  }
}

// The column grows by a stride between hashes, so the remembered state of an incomplete last
// chunk is extended by one block, by several, or not at all, or its chunk completes in between.
// The prefix lengths put the end of the input on every block boundary (a full final block, which
// must still close the chunk) and inside blocks; every one of the 16 block positions within a
// chunk is reached, for the final block being full and partial.
TEST(DigestColumnTest, GrowingInStridesMatchesPlainHashAtEveryBlockOfTheLastChunk) {
  for (std::size_t stride : {1, 2, 3, 5, 16, 31, 32, 33, 65}) {
    for (std::size_t prefix_len : {0, 64, 96, 150, 1024, 1088, 2080}) {
      SCOPED_TRACE("stride " + std::to_string(stride) + ", prefix length " +
                   std::to_string(prefix_len));
      Bytes bytes(stride * 10000 + prefix_len);
      const std::vector<std::uint8_t> prefix = bytes.prefix(prefix_len);
      DigestColumn column;
      // [final block's index within the chunk][final block full]
      bool reached[16][2] = {};
      for (std::size_t count = 0; count <= 1400; count += stride) {
        while (column.size() < count) column.append(bytes.digest());
        ASSERT_EQ(column.hash(prefix), plain_hash(prefix, column.digests())) << "count " << count;
        const std::size_t total = prefix_len + 32 * count;
        if (total > 1024) {
          const std::size_t end = (total - 1) % 1024 + 1;  // bytes in the last chunk
          reached[(end - 1) / 64][end % 64 == 0] = true;
        }
      }
      if (stride == 1 && prefix_len % 64 == 0) {
        for (std::size_t block = 0; block < 16; ++block) {
          EXPECT_TRUE(reached[block][true]) << "full final block " << block;
          EXPECT_TRUE(reached[block][false]) << "partial final block " << block;
        }
      }
    }
  }
}

// Several prefix lengths hash the same growing column in turn, each one also going back a few
// digests (a count below the one its last chunk state was built for) and forward again, so
// remembered last-chunk states are kept apart per length and rebuilt after going back.
TEST(DigestColumnTest, InterleavedLengthsGoingBackMatchPlainHashAtEveryBlockOfTheLastChunk) {
  Bytes bytes(77);
  const std::vector<std::vector<std::uint8_t>> prefixes = {bytes.prefix(150), bytes.prefix(64),
                                                           bytes.prefix(1030)};
  const std::size_t back_steps[] = {0, 1, 2, 4, 31, 32, 0};
  DigestColumn column;
  for (std::size_t event = 0; event <= 1200; ++event) {
    for (std::size_t i = 0; i < prefixes.size(); ++i) {
      const std::vector<std::uint8_t>& prefix = prefixes[(event + i) % prefixes.size()];
      for (std::size_t back : back_steps) {
        if (back > column.size()) continue;
        const std::size_t count = column.size() - back;
        ASSERT_EQ(column.hash(prefix, count), plain_hash(prefix, column.digests().first(count)))
            << "event " << event << ", prefix length " << prefix.size() << ", count " << count;
      }
    }
    column.append(bytes.digest());
  }
}

TEST(DigestColumnTest, EmptyInputIsTheDigestOfNothing) {
  DigestColumn column;
  EXPECT_EQ(column.hash({}), blake3_digest(std::string_view()));
  column.append(Digest{});
  EXPECT_EQ(column.hash({}, 0), blake3_digest(std::string_view()));
}

// Prefix lengths change from event to event, among more lengths than the column remembers,
// so lengths are forgotten and seeded again while others stay.
TEST(DigestColumnTest, InterleavedPrefixLengthsMatchPlainHashUnderEviction) {
  struct Case {
    const char* name;
    std::size_t remembered;
    std::vector<std::size_t> lengths;
  };
  const Case cases[] = {
      {"more lengths than remembered", 4, {0, 40, 120, 1000, 1024, 1500, 2049}},
      {"one remembered length", 1, {120, 121}},
      {"nothing remembered", 0, {33, 1025}},
      {"all lengths remembered", 8, {60, 300, 1023}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes(c.remembered);
    std::vector<std::vector<std::uint8_t>> prefixes;
    for (std::size_t len : c.lengths) prefixes.push_back(bytes.prefix(len));
    DigestColumn column(c.remembered);
    for (int event = 0; event < 2500; ++event) {
      // Mostly the first two lengths, as a session with two common kinds of event would.
      const std::size_t pick = bytes.below(4) != 0
                                   ? bytes.below(std::min<std::size_t>(2, prefixes.size()))
                                   : bytes.below(prefixes.size());
      const std::vector<std::uint8_t>& prefix = prefixes[pick];
      ASSERT_EQ(column.hash(prefix), plain_hash(prefix, column.digests())) << "event " << event;
      ASSERT_LE(column.cached_lengths(), c.remembered);
      column.append(bytes.digest());
    }
    EXPECT_EQ(column.cached_lengths(), std::min(c.remembered, c.lengths.size()));
  }
}

// A long session checked at every event. With a fixed prefix the reference hasher can be fed
// one digest at a time and finalized at each step (finalizing leaves it unchanged), which keeps
// the reference itself from costing the whole session per event.
TEST(DigestColumnTest, LongSessionMatchesPlainHashAtEveryEvent) {
  Bytes bytes(2024);
  const std::vector<std::vector<std::uint8_t>> prefixes = {bytes.prefix(0), bytes.prefix(120),
                                                           bytes.prefix(1025)};
  std::vector<blake3_hasher> references(prefixes.size());
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    blake3_hasher_init(&references[i]);
    blake3_hasher_update(&references[i], prefixes[i].data(), prefixes[i].size());
  }
  DigestColumn column;
  for (int event = 0; event <= 100000; ++event) {
    for (std::size_t i = 0; i < prefixes.size(); ++i) {
      Digest expected;
      blake3_hasher_finalize(&references[i], expected.data(), expected.size());
      ASSERT_EQ(column.hash(prefixes[i]), expected)
          << "event " << event << ", prefix length " << prefixes[i].size();
    }
    const Digest next = bytes.digest();
    column.append(next);
    for (blake3_hasher& reference : references)
      blake3_hasher_update(&reference, next.data(), next.size());
  }
}

TEST(DigestColumnDeathTest, CountBeyondTheColumnEndsTheProcess) {
  DigestColumn column;
  column.append(Digest{});
  EXPECT_DEATH(column.hash({}, 2), "");
}

}  // namespace
}  // namespace mobrel
