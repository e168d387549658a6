#include "graph/blake3_tree.h"

#include <blake3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace mobrel {
namespace {

Digest plain_hash(const std::uint8_t* bytes, std::size_t len) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes, len);
  Digest out;
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

// Every length a chunk can hold, so the final block is full, partial and (for the empty input)
// empty, and the chunk has from one to sixteen blocks; each against the plain hasher.
TEST(OneChunkHashTest, MatchesPlainHashAtEveryLength) {
  std::mt19937_64 random(7);
  std::vector<std::uint8_t> bytes(detail::kOneChunk);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
  for (std::size_t len = 0; len <= detail::kOneChunk; ++len)
    ASSERT_EQ(detail::blake3_one_chunk(bytes.data(), len), plain_hash(bytes.data(), len))
        << "length " << len;
}

// The published digest of the empty input, so that plain hasher and one-chunk hash cannot
// agree on a wrong answer.
TEST(OneChunkHashTest, EmptyInputHasThePublishedDigest) {
  const Digest expected = {0xaf, 0x13, 0x49, 0xb9, 0xf5, 0xf9, 0xa1, 0xa6, 0xa0, 0x40, 0x4d,
                           0xea, 0x36, 0xdc, 0xc9, 0x49, 0x9b, 0xcb, 0x25, 0xc9, 0xad, 0xc1,
                           0x12, 0xb7, 0xcc, 0x9a, 0x93, 0xca, 0xe4, 0x1f, 0x32, 0x62};
  EXPECT_EQ(detail::blake3_one_chunk(nullptr, 0), expected);
  EXPECT_EQ(blake3_digest(std::string_view()), expected);
}

}  // namespace
}  // namespace mobrel
