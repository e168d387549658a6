/*
 * Checks siphash24 against fixed expected hashes for a fixed key, and checks that process_hash_key
 * returns one shared object, is not {0, 0}, and is the key keyed_hash uses.
 */
#include "util/keyed_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace mobrel::detail {
namespace {

// The reference vectors of SipHash-2-4: key bytes 00..0f, messages 00, 01, ... of each
// length.
TEST(KeyedHashTest, MatchesReferenceVectors) {
  const SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  struct Case {
    std::size_t length;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {0, 0x726fdb47dd0e0e31ULL},
      {7, 0xab0200f58b01d137ULL},
      {8, 0x93f5f5799a932462ULL},
      {15, 0xa129ca6149be45e5ULL},
  };
  for (const Case& c : cases) {
    std::string message;
    // Bytes 0, 1, 2 … up to length minus one. The lengths 0, 7, 8 and 15 cover the empty message,
    // a partial 8-byte word, one full word, and a full word plus a partial one.
    for (std::size_t i = 0; i < c.length; ++i) message.push_back(static_cast<char>(i));
    EXPECT_EQ(siphash24(key, message), c.hash) << c.length << " bytes";
  }
}

TEST(KeyedHashTest, ProcessKeyIsDrawnOnceAndUsed) {
  // The same address on both calls means one key object serves the whole process.
  EXPECT_EQ(&process_hash_key(), &process_hash_key());
  EXPECT_NE(process_hash_key(), (SipKey{0, 0}));
  EXPECT_EQ(keyed_hash("abc"), siphash24(process_hash_key(), "abc"));
}

}  // namespace
}  // namespace mobrel::detail
