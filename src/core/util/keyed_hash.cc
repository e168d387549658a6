/*
 * Computes SipHash-2-4: the key mixed with the standard initial constants fills four state words,
 * each eight-byte little-endian word is absorbed with two rounds, and four final rounds follow.
 * process_hash_key draws its key once from std::random_device and returns that same key
 * afterwards.
 */
#include "util/keyed_hash.h"

#include <bit>
#include <cstring>
#include <random>

namespace mobrel::detail {
namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(std::uint64_t word) {
    v3 ^= word;
    round();
    round();
    v0 ^= word;
  }
};

// Little-endian word from up to eight bytes.
std::uint64_t load_le(const char* bytes, std::size_t count) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < count; ++i)
    word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return word;
}

}  // namespace

std::uint64_t siphash24(const SipKey& key, std::string_view bytes) {
  SipState s{key[0] ^ 0x736f6d6570736575ULL, key[1] ^ 0x646f72616e646f6dULL,
             key[0] ^ 0x6c7967656e657261ULL, key[1] ^ 0x7465646279746573ULL};
  // The tail word holds the remaining 0 to 7 bytes, with the low byte of the total length in its
  // top byte; for 13 bytes one whole word is absorbed and the tail takes 5 bytes with 13 on top.
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le(bytes.data() + i, 8));
  const std::uint64_t last = load_le(bytes.data() + whole, bytes.size() - whole) |
                             (static_cast<std::uint64_t>(bytes.size() & 0xff) << 56);
  s.absorb(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

const SipKey& process_hash_key() {
  static const SipKey key = [] {
    std::random_device device;
    SipKey drawn{};
    for (std::uint64_t& half : drawn)
      half = (static_cast<std::uint64_t>(device()) << 32) | device();
    return drawn;
  }();
  return key;
}

}  // namespace mobrel::detail
