/*
 * Pins the exact bytes an integrity digest covers. append_integrity_prefix writes id, version,
 * timestamp, kind and payload fields as little-endian integers and length-prefixed texts, and
 * compute_integrity hashes that prefix followed by the input digests. A worked example is checked
 * byte for byte and against a digest computed outside this code. Field order is pinned for tool
 * calls and tool results, and capped_length is checked to saturate at 32 bits.
 */
#include "mobrel/graph/event_record.h"

#include <gtest/gtest.h>

#include <string>

namespace mobrel {
namespace {

// Writes the high nibble before the low one, so byte 0xab becomes "ab" and a digest becomes 64
// lowercase characters.
std::string hex(const Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
  }
  return out;
}

Digest filled(std::uint8_t byte) {
  Digest digest;
  digest.fill(byte);
  return digest;
}

// Holds the texts of the payloads built here.
TextPool& pool() {
  // The function-local static lives until the program ends, so views returned by intern stay valid
  // after the payload builders below return.
  static TextPool texts;
  return texts;
}

// In the expected table, External trust encodes as the final byte 0x03.
ContentPayload web_abc() {
  ContentPayload payload;
  payload.channel = pool().intern("web");
  payload.content_hash = blake3_digest(std::string_view("abc"));
  payload.content_len = 3;
  payload.trust = TrustLevel::External;
  return payload;
}

TEST(IntegrityTest, WorkedExampleHashesExactlyTheseBytes) {
  std::vector<std::uint8_t> prefix;
  append_integrity_prefix(prefix, 5, 1, 256, web_abc());
  const Digest abc = blake3_digest(std::string_view("abc"));
  std::vector<std::uint8_t> expected = {
      0x05, 0, 0, 0, 0, 0, 0, 0,     // id
      0x01, 0, 0, 0,                 // version
      0x00, 0x01, 0, 0, 0, 0, 0, 0,  // timestamp 256
      0x01,                          // Content
      0x03, 0, 0, 0, 'w', 'e', 'b',  // channel
      0x00, 0, 0, 0};                // empty sender
  for (std::uint8_t byte : abc) expected.push_back(byte);                    // content hash
  for (std::uint8_t byte : {0x03, 0, 0, 0, 0x03}) expected.push_back(byte);  // content_len, trust
  EXPECT_EQ(prefix, expected);
  // The prefix is 8+4+8+1+7+4+32+5 = 69 bytes, and one 32-byte input digest brings the hashed
  // input to 101.
  EXPECT_EQ(prefix.size() + 32, 101u);  // one input digest follows

  // Obtained with b3sum over the same 101 bytes, the input digest being 32 bytes of 0xab:
  //   python3 writes the sequence to example.bin; b3sum example.bin
  const Digest input = filled(0xab);
  // Comparing against an externally computed value catches a change that moves the layout and the
  // hashing together, which the byte table alone would miss.
  EXPECT_EQ(hex(compute_integrity(5, 1, 256, web_abc(), std::span(&input, 1))),
            "35ae6430a3dd3e0d7ff64ec091a3916b3471b496e6b49b73be9ae03fa94ee5ba");
  EXPECT_EQ(hex(abc), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

TEST(IntegrityTest, EmptyContentHasTheDigestOfNothing) {
  EXPECT_EQ(hex(blake3_digest(std::string_view())),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

// The key list has no count of its own: each key is a 4-byte length followed by its bytes, placed
// between params_len and call_text, so an empty list adds nothing.
TEST(IntegrityTest, ToolCallWithoutKeysPutsCallTextRightAfterLength) {
  ToolCallPayload call{.tool = pool().intern("t"),
                       .param_keys = {},
                       .call_text = pool().intern("hi"),
                       .params_hash = {},
                       .params_len = 7};
  std::vector<std::uint8_t> bytes;
  append_integrity_prefix(bytes, 0, 1, 0, call);
  // 8 id + 4 version + 8 time + 1 kind + (4 + 1) tool + 32 hash, then params_len, call_text
  const std::size_t at = 8 + 4 + 8 + 1 + 5 + 32;
  ASSERT_EQ(bytes.size(), at + 4 + 4 + 2);
  // Byte 20 is the kind, right after 8 id, 4 version and 8 timestamp bytes.
  EXPECT_EQ(bytes[20], 2);  // ToolCall discriminant
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + at, bytes.end()),
            (std::vector<std::uint8_t>{7, 0, 0, 0, 2, 0, 0, 0, 'h', 'i'}));

  const std::string_view keys[] = {"a", "b"};
  call.param_keys = pool().intern_list(keys);
  std::vector<std::uint8_t> with_keys;
  append_integrity_prefix(with_keys, 0, 1, 0, call);
  EXPECT_EQ(std::vector<std::uint8_t>(with_keys.begin() + at + 4, with_keys.end()),
            (std::vector<std::uint8_t>{1, 0, 0, 0, 'a', 1, 0, 0, 0, 'b', 2, 0, 0, 0, 'h', 'i'}));
}

TEST(IntegrityTest, ToolResultFieldOrder) {
  ToolResultPayload result;
  result.output_len = 1;
  result.status = -1;
  std::vector<std::uint8_t> bytes;
  append_integrity_prefix(bytes, 0, 1, 0, result);
  EXPECT_EQ(bytes[20], 3);
  // After output_len come eight zero bytes from fields left at default, then status -1 as four
  // 0xff bytes in two's complement.
  const std::size_t at = 21 + 4 + 32;  // empty tool, output hash
  EXPECT_EQ(
      std::vector<std::uint8_t>(bytes.begin() + at, bytes.end()),
      (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}));
}

// Changing the timestamp by one, or adding one input digest, must change the digest.
TEST(IntegrityTest, DigestCoversTimestampAndInputs) {
  const Digest base = compute_integrity(1, 1, 100, web_abc(), {});
  EXPECT_NE(base, compute_integrity(1, 1, 101, web_abc(), {}));
  const Digest input = filled(1);
  EXPECT_NE(base, compute_integrity(1, 1, 100, web_abc(), std::span(&input, 1)));
}

// Lengths above 0xFFFFFFFF clamp to it instead of wrapping, so 2^32 does not encode as 0.
TEST(IntegrityTest, LengthsSaturateAt32Bits) {
  EXPECT_EQ(capped_length(3), 3u);
  EXPECT_EQ(capped_length(0xFFFFFFFFull), 0xFFFFFFFFu);
  EXPECT_EQ(capped_length(0x100000000ull), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace mobrel
