/*
 * Compares the UTF-8 decoding helpers with ICU and with hand-written cases. decode_utf8_at is
 * checked against U8_NEXT on short windows. is_valid_utf8 is checked on whole texts. Ill-formed
 * starts are checked to yield one replacement character of size one. decode_utf8_before is checked
 * to split random texts at the same boundaries as forward decoding.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace mobrel::detail {
namespace {

// Every lead byte, every second byte, and third and fourth bytes from each side of the
// continuation range, in windows of one to four bytes, decoded as ICU's U8_NEXT decodes
// them: the same characters, sizes and verdicts.
TEST(Utf8Decoding, AgreesWithIcuOnEveryLeadAndSecondByte) {
  // 0x80 and 0xBF bound the continuation range and 0x9F lies inside it, while 0x41, 0x7F and 0xC0
  // lie outside it.
  const std::array<std::uint8_t, 6> tails = {0x41, 0x7F, 0x80, 0x9F, 0xBF, 0xC0};
  // 256 × 256 × 6 × 6 × 4 = 9,437,184 decodes. ASSERT_EQ stops at the first disagreement so one
  // fault does not flood the output.
  for (unsigned lead = 0; lead < 256; ++lead) {
    for (unsigned second = 0; second < 256; ++second) {
      for (std::uint8_t third : tails) {
        for (std::uint8_t fourth : tails) {
          const std::array<std::uint8_t, 4> bytes = {
              static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(second), third, fourth};
          // The window length cuts the four bytes short. For example, lead 0xE4 with a
          // continuation second byte must still be ill-formed at length 2, because the sequence is
          // truncated.
          for (std::int32_t length = 1; length <= 4; ++length) {
            std::int32_t offset = 0;
            UChar32 expected = 0;
            // U8_NEXT moves offset past what it consumed and leaves expected negative for
            // ill-formed input. Offset is therefore compared with c.size only in the well-formed
            // branch.
            U8_NEXT(bytes.data(), offset, length, expected);
            const DecodedChar c =
                decode_utf8_at(std::span(bytes.data(), static_cast<std::size_t>(length)), 0);
            // Evaluated only when an assertion fails.
            const auto where = [&] {
              return ::testing::Message() << std::hex << lead << ' ' << second << ' ' << int{third}
                                          << ' ' << int{fourth} << " of " << length;
            };
            ASSERT_EQ(c.well_formed, expected >= 0) << where();
            if (expected >= 0) {
              ASSERT_EQ(c.code_point, static_cast<char32_t>(expected)) << where();
              ASSERT_EQ(c.size, static_cast<std::size_t>(offset)) << where();
            } else {
              ASSERT_EQ(c.code_point, kReplacementChar) << where();
              ASSERT_EQ(c.size, 1u) << where();
            }
          }
        }
      }
    }
  }
}

TEST(Utf8Decoding, ValidityOfWholeTexts) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool valid;
  };
  const Row rows[] = {
      {"empty", {}, true},
      {"ASCII", {'a', 'b', 0x00, 0x7F}, true},
      {"each length once", {0x41, 0xC3, 0xA9, 0xE4, 0xB8, 0xAD, 0xF0, 0x9F, 0x98, 0x80}, true},
      {"highest scalar value", {0xF4, 0x8F, 0xBF, 0xBF}, true},
      {"last before the surrogates", {0xED, 0x9F, 0xBF}, true},
      {"truncated at the end", {0x41, 0xE4, 0xB8}, false},
      {"lone continuation", {0x41, 0x80, 0x41}, false},
      {"overlong two bytes", {0xC1, 0xBF}, false},
      {"overlong three bytes", {0xE0, 0x9F, 0xBF}, false},
      {"overlong four bytes", {0xF0, 0x8F, 0xBF, 0xBF}, false},
      {"surrogate", {0xED, 0xA0, 0x80}, false},
      {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, false},
      {"lead byte F5", {0xF5, 0x80, 0x80, 0x80}, false},
      {"ASCII where a continuation belongs", {0xE4, 0x41, 0xAD}, false},
  };
  // Each row is judged as a whole text, so a single bad sequence anywhere makes the row invalid.
  for (const Row& row : rows) EXPECT_EQ(is_valid_utf8(row.bytes), row.valid) << row.name;
}

TEST(Utf8Decoding, IllFormedBytesBecomeOneReplacementEach) {
  const std::vector<std::uint8_t> text = {
      0xC0, 0xB1,              // overlong '1'
      0xED, 0xA0, 0x80,        // encoded surrogate
      0xF4, 0x90, 0x80, 0x80,  // above U+10FFFF
      0xE2, 0x82,              // truncated
      0xFF,
  };
  // Every position is decoded on its own, including positions inside a bad sequence. For example,
  // position 1 (0xB1) is a lone continuation, and position 9 (0xE2) is cut short by the 0x82 then
  // 0xFF that follow it.
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const DecodedChar c = decode_utf8_at(text, pos);
    EXPECT_EQ(c.code_point, kReplacementChar) << pos;
    EXPECT_EQ(c.size, 1u) << pos;
  }
}

// Backward decoding must cut the text exactly where forward decoding does, well-formed or
// not, since the hyphenated-number check walks backwards from a hyphen.
TEST(Utf8Decoding, BackwardDecodingRetracesForwardDecoding) {
  std::mt19937 rng(7);
  // The pool mixes '1' and '-', continuation bytes from across the range, valid lead bytes, and
  // lead bytes that can never start a character (0xC0, 0xF5, 0xFF).
  const std::vector<std::uint8_t> interesting = {0x31, 0x2D, 0x80, 0x9F, 0xA0, 0xA5, 0xBF,
                                                 0xC0, 0xC3, 0xD9, 0xE0, 0xED, 0xEF, 0xF0,
                                                 0xF4, 0xF5, 0xFF, 0xA9, 0x91, 0xBC};
  std::uniform_int_distribution<std::size_t> pick(0, interesting.size() - 1);
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 0 to 11, so empty texts are included.
    std::vector<std::uint8_t> text(rng() % 12);
    for (std::uint8_t& b : text) b = interesting[pick(rng)];
    std::vector<DecodedChar> forward;
    // Every decoded size is at least one, so this loop always ends.
    for (std::size_t pos = 0; pos < text.size();) {
      forward.push_back(decode_utf8_at(text, pos));
      pos += forward.back().size;
    }
    std::size_t end = text.size();
    // The forward pieces are walked in reverse. Each backward decode ending at `end` must
    // reproduce that piece's code point and size.
    for (auto it = forward.rbegin(); it != forward.rend(); ++it) {
      const DecodedChar back = decode_utf8_before(text, end);
      ASSERT_EQ(back.code_point, it->code_point) << "round " << round << " end " << end;
      ASSERT_EQ(back.size, it->size) << "round " << round << " end " << end;
      end -= back.size;
    }
  }
}

}  // namespace
}  // namespace mobrel::detail
