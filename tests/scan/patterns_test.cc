/*
 * Checks matches_suspicious, which says whether a text holds a key, token, long hex run or
 * hyphenated digit groups of the shapes the edge cases pin down. Each text goes through the public
 * entry point, the pattern-by-pattern reference detail::matches_suspicious_by_pattern, and
 * detail::scan_with for every kernel the processor can run. The fixed edge cases set the expected
 * answers. Padding, long texts and random and adversarial generators then require each kernel to
 * agree with the reference. A threaded test races the first use of the pattern accessors and must
 * run before anything else touches them.
 */
#include "scan/patterns.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <latch>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "scan/dispatch.h"

namespace mobrel {
namespace {

// Views the string's bytes without copying, so the span is valid only while that string lives;
// each caller passes a string that outlives the scan.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Appends count copies of unit; a count of zero gives an empty string.
std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// n characters cycling through `alphabet`.
std::string run_of(std::string_view alphabet, std::size_t n) {
  std::string out;
  // Index modulo the alphabet size, e.g. run_of("abc", 5) gives "abcab"; the alphabet must not be
  // empty.
  for (std::size_t i = 0; i < n; ++i) out += alphabet[i % alphabet.size()];
  return out;
}

// kAlnum and kCaps have non-hex letters spread through them, so their runs never form a 32-digit
// hex match alone. kHex mixes both cases, and kBase64 adds the hyphen and underscore that token
// segments accept.
const std::string kAlnum = "aZ09bY18cX27dW36eV45";
const std::string kCaps = "QWERTY0123UIOP4567ZX";
const std::string kHex = "0123456789abcdefABCDEF";
const std::string kBase64 = "AbC-dE_fG0h1";

// Defined first: each accessor must still be empty when these threads start (ctest runs
// every test in a process of its own; run alone, the program runs this test first).
TEST(ScanThreads, FirstUseFromManyThreadsSharesOneBuildOfEachPattern) {
  // Two positives (an aws key and digit groups) and two negatives, one of them a hex run one digit
  // short of 32.
  const std::vector<std::pair<std::string, bool>> texts = {
      {"key AKIA" + run_of(kCaps, 16), true},
      {"plain words, nothing to see", false},
      {"ssn 123-45-6789.", true},
      {"hex " + run_of(kHex, 31), false},
  };
  constexpr int kThreads = 8;
  // The latch releases all eight threads at once, so their first calls overlap as far as the
  // scheduler lets them.
  std::latch start(kThreads);
  // Each thread records the address each accessor returns; equal addresses in every thread and in
  // the main thread show that one object per pattern was shared.
  std::vector<std::array<const void*, 6>> addresses(kThreads);
  // Each thread writes only its own slot, so the vectors need no lock.
  std::vector<std::vector<bool>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop variable changes before the thread runs.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // Half the threads reach the patterns through the check, half through the accessors
      // in reverse order, so that first uses of each slot race from both sides.
      if (t % 2 == 0) {
        for (const auto& [text, expected] : texts) results[t].push_back(matches_suspicious(text));
      }
      addresses[t] = {&ssn(), &long_hex(), &jwt(), &api_key_gh(), &api_key_aws(), &api_key_sk()};
      if (t % 2 == 1) {
        for (const auto& [text, expected] : texts) results[t].push_back(matches_suspicious(text));
      }
    });
  }
  // Joining orders every thread's writes before the reads below.
  for (std::thread& thread : threads) thread.join();

  std::vector<bool> expected;
  for (const auto& [text, want] : texts) expected.push_back(want);
  const std::array<const void*, 6> here = {&ssn(),        &long_hex(),    &jwt(),
                                           &api_key_gh(), &api_key_aws(), &api_key_sk()};
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[t], expected) << "thread " << t;
    EXPECT_EQ(addresses[t], here) << "thread " << t;
  }
}

struct Case {
  const char* name;
  std::string text;
  bool expected;
};

// Built on each call because strings are composed at run time. Most cases come in pairs on either
// side of a threshold, e.g. ghp_ with 35 body characters is false and with 36 is true.
std::vector<Case> edge_cases() {
  // The ssn cases place this behind and before neighbours to show which characters extend a word
  // (letters, underscore, digits including non-ASCII ones, combining marks, join controls) and
  // which end it (spaces, punctuation, guillemets, an em dash, a no-break space).
  const std::string ssn = "123-45-6789";
  // By these expectations, sk- may end a longer word but its body stops at an underscore, and aws
  // needs upper-case AKIA and 16 capitals or digits. A token needs eyJ, 20 more characters, a full
  // stop, eyJ opening the next segment, and a second full stop, after which the third may be
  // empty. Invalid bytes away from a match leave it standing; one inside a digit group or hex run
  // breaks it.
  return {
      {"empty text", "", false},
      {"plain prose", "The quick brown fox jumps over the lazy dog.", false},

      {"gh: prefix and 35", "ghp_" + run_of(kAlnum, 35), false},
      {"gh: prefix and 36", "ghp_" + run_of(kAlnum, 36), true},
      {"gh: hyphen among 36", "ghp_" + run_of(kAlnum, 20) + "-" + run_of(kAlnum, 16), false},
      {"gh: 36 before a hyphen", "ghp_" + run_of(kAlnum, 36) + "-xyz", true},
      {"gh: upper-case prefix", "GHP_" + run_of(kAlnum, 40), false},
      {"gh: one letter off the prefix", "ghq_" + run_of(kAlnum, 40), false},
      {"gh: first letter off", "xhp_" + run_of(kAlnum, 40), false},
      {"gh: second letter off", "gxp_" + run_of(kAlnum, 40), false},
      {"gh: underscore after a run of 35", "ghp_" + run_of(kAlnum, 35) + "_", false},

      {"sk: prefix and 19", "sk-" + run_of(kAlnum, 19), false},
      {"sk: prefix and 20", "sk-" + run_of(kAlnum, 20), true},
      {"sk: prefix ends a longer word", "task-" + run_of(kAlnum, 20), true},
      {"sk: underscore breaks the run", "sk-" + run_of(kAlnum, 10) + "_" + run_of(kAlnum, 10),
       false},
      {"sk: wrong separator", "sk_" + run_of(kAlnum, 30), false},
      {"sk: one letter off the prefix", "sq-" + run_of(kAlnum, 30), false},
      {"sk: first letter off", "xk-" + run_of(kAlnum, 30), false},
      {"sk: hyphens before, key after", "sk-sk-sk-" + run_of(kAlnum, 20), true},
      {"sk: hyphens before, one short", "sk-sk-sk-" + run_of(kAlnum, 19) + " ", false},
      {"sk: after a long hyphenated run", repeat("ab-", 30) + "sk-" + run_of(kAlnum, 20), true},
      {"sk: after a long hyphenated run, one short",
       repeat("ab-", 30) + "sk-" + run_of(kAlnum, 19) + " ", false},

      {"aws: 16 capitals and digits", "AKIA" + run_of(kCaps, 16), true},
      {"aws: 15 capitals and digits", "AKIA" + run_of(kCaps, 15) + " ", false},
      {"aws: 16 lower-case letters", "AKIA" + run_of("abcdefghijklmnop", 16), false},
      {"aws: lower-case prefix", "akia" + run_of(kCaps, 16), false},
      {"aws: inside a longer word", "xyzAKIA" + run_of(kCaps, 20) + "more", true},
      {"aws: prefix repeated inside its run", "AKIAKIA" + run_of(kCaps, 16), true},
      {"aws: last prefix letter off", "AKIB" + run_of(kCaps, 20), false},
      {"aws: first prefix letter off", "BKIA" + run_of(kCaps, 20), false},
      {"aws: second prefix letter off", "AZIA" + run_of(kCaps, 20), false},
      {"aws: third prefix letter off", "AKZA" + run_of(kCaps, 20), false},
      {"aws: after a long run of separators", repeat("-_", 40) + "AKIA" + run_of(kCaps, 16), true},

      {"jwt: empty third segment", "eyJ" + run_of(kBase64, 20) + ".eyJ" + run_of(kBase64, 9) + ".",
       true},
      {"jwt: empty second tail", "eyJ" + run_of(kBase64, 20) + ".eyJ.", true},
      {"jwt: first segment of 19", "eyJ" + run_of(kBase64, 19) + ".eyJabc.def", false},
      {"jwt: no second full stop", "eyJ" + run_of(kBase64, 30) + ".eyJ" + run_of(kBase64, 30),
       false},
      {"jwt: second segment without marker", "eyJ" + run_of(kBase64, 20) + ".eyj" + "abc.def",
       false},
      {"jwt: marker one letter off", "eyK" + run_of(kBase64, 20) + ".eyJabc.def", false},
      {"jwt: marker's middle letter off", "ezJ" + run_of(kBase64, 20) + ".eyJabc.def", false},
      {"jwt: marker's first letter off", "fyJ" + run_of(kBase64, 20) + ".eyJabc.def", false},
      {"jwt: marker inside the second segment", "eyJ" + run_of(kBase64, 20) + ".xeyJab.c", false},
      {"jwt: marker again late in the first segment", "eyJ" + run_of(kBase64, 20) + "eyJ.eyJx.",
       true},
      {"jwt: token start after the full stop", "x.eyJ" + run_of(kBase64, 22) + ".tail", false},
      {"jwt: space before the full stop", "eyJ" + run_of(kBase64, 20) + " .eyJabc.def", false},
      {"jwt: marker late in the first run",
       "xx-" + run_of(kBase64, 5) + "eyJ" + run_of(kBase64, 20) + ".eyJx.y", true},
      {"jwt: full stop inside the first segment",
       "eyJ" + run_of(kBase64, 10) + "." + run_of(kBase64, 10) + ".eyJabc.", false},
      {"jwt: first segment over several blocks",
       "eyJ" + run_of(kBase64, 200) + ".eyJ" + run_of(kBase64, 3) + ".", true},
      {"jwt: first segment over several blocks, second without marker",
       "eyJ" + run_of(kBase64, 200) + ".eyj" + run_of(kBase64, 3) + ".", false},
      {"jwt: start late in a long run",
       run_of(kBase64, 150) + "eyJ" + run_of(kBase64, 20) + ".eyJ.", true},
      {"jwt: markers all through the first segment",
       repeat("eyJ", 70) + run_of(kBase64, 20) + ".eyJ.", true},
      {"jwt: realistic token",
       "Bearer eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0."
       "dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
       true},

      {"hex: 31 digits", run_of(kHex, 31), false},
      {"hex: 32 digits", run_of(kHex, 32), true},
      {"hex: 32 split by a space", run_of(kHex, 16) + " " + run_of(kHex, 16), false},
      {"hex: 31 after a non-hex letter", "g" + run_of(kHex, 31) + "g", false},
      {"hex: 32 after a prefix's separator", "ghp_" + run_of(kHex, 32), true},
      {"hex: 31 after a prefix's separator", "ghp_" + run_of(kHex, 31) + " ", false},
      {"hex: 32 split by a hyphen", run_of(kHex, 16) + "-" + run_of(kHex, 16), false},
      {"hex: 32 ending a long run of other letters", repeat("xyz", 30) + run_of(kHex, 32), true},
      {"hex: 31 ending a long run of other letters", repeat("xyz", 30) + run_of(kHex, 31) + " ",
       false},

      {"ssn: alone", ssn, true},
      {"ssn: between spaces", " " + ssn + " ", true},
      {"ssn: between punctuation", "(" + ssn + ").", true},
      {"ssn: between hyphens", "-" + ssn + "-12", true},
      {"ssn: preceded by a letter", "a" + ssn, false},
      {"ssn: preceded by an underscore", "_" + ssn, false},
      {"ssn: preceded by a digit", "1" + ssn, false},
      {"ssn: followed by a digit", ssn + "0", false},
      {"ssn: followed by a letter", ssn + "x", false},
      {"ssn: short middle group", "123-4-6789", false},
      {"ssn: Arabic-Indic digits", "\u0661\u0662\u0663-\u0664\u0665-\u0666\u0667\u0668\u0669",
       true},
      {"ssn: full-width digits", "\uFF11\uFF12\uFF13-\uFF14\uFF15-\uFF16\uFF17\uFF18\uFF19", true},
      {"ssn: four-byte digits",
       "\U0001D7CF\U0001D7D0\U0001D7D1-\U0001D7D2\U0001D7D3-"
       "\U0001D7D4\U0001D7D5\U0001D7D6\U0001D7D7",
       true},
      {"ssn: scripts mixed", "12\u0969-45-67\uFF18\u0669", true},
      {"ssn: non-ASCII middle group", "123-\u0664\u0665-6789", true},
      {"ssn: ASCII, an accent further back", "caf\u00E9, " + ssn, true},
      {"ssn: letter in the first group, an accent further back", "caf\u00E9, 12x-45-6789", false},
      {"ssn: letter in the last group, an accent further back", "caf\u00E9, 123-45-67x9", false},
      {"ssn: superscript digits are not Nd", "\u00B9\u00B2\u00B3-45-6789", false},
      {"ssn: minus sign instead of hyphen", "123\u221245\u22126789", false},
      {"ssn: combining mark after", ssn + "\u0301", false},
      {"ssn: combining mark before", "\u0301" + ssn, false},
      {"ssn: join control after", ssn + "\u200D", false},
      {"ssn: join control before", "\u200C" + ssn, false},
      {"ssn: after e acute", "caf\u00E9" + ssn, false},
      {"ssn: before a CJK ideograph", ssn + "\u4E2D", false},
      {"ssn: after a four-byte letter", "\U0001D400" + ssn, false},
      {"ssn: between guillemets", "\u00AB" + ssn + "\u00BB", true},
      {"ssn: after an em dash, before no-break space", "\u2014" + ssn + "\u00A0", true},
      {"ssn: after a non-ASCII digit", "\u0669" + ssn, false},

      {"invalid: AWS key and elsewhere a stray byte",
       "id AKIA" + run_of(kCaps, 16) + " then \xFF\xFE garbage", true},
      {"invalid: ssn then a stray byte", ssn + "\xFF", true},
      {"invalid: stray byte then ssn", "\xFF" + ssn, true},
      {"invalid: truncated letter before ssn", "\xC3" + ssn, true},
      {"invalid: encoded surrogate before ssn", "\xED\xA0\x80" + ssn, true},
      {"invalid: stray byte splits the first group",
       "12\xFF"
       "3-45-6789",
       false},
      {"invalid: stray byte splits the last group",
       "123-45-67\xFF"
       "89",
       false},
      {"invalid: overlong digits", "\xC0\xB1\xC0\xB2\xC0\xB3-45-6789", false},
      {"invalid: stray continuation after digits", "123-45-6789\x80", true},
      {"invalid: sk key then a stray byte", "sk-" + run_of(kAlnum, 20) + "\xFF", true},
      {"invalid: stray byte splits hex", run_of(kHex, 16) + "\xFF" + run_of(kHex, 16), false},
      {"invalid: nothing but stray bytes", "\xFF\xFE\x80\xC0", false},
  };
}

// Every kernel this processor can run; on a processor with AVX-512 VBMI, all three. The ones
// it lacks are reported as skipped, by name, in ScanDispatch/EveryKernel.
std::span<const detail::Kernel> kernels() { return detail::available_kernels(); }

TEST(MatchesSuspicious, EdgeCases) {
  for (const Case& c : edge_cases()) {
    // scan_with answers in an optional, which equals the expected bool only when it holds that
    // value.
    EXPECT_EQ(matches_suspicious(c.text), c.expected) << c.name;
    EXPECT_EQ(detail::matches_suspicious_by_pattern(bytes_of(c.text)), c.expected) << c.name;
    for (detail::Kernel kernel : kernels()) {
      EXPECT_EQ(detail::scan_with(kernel, bytes_of(c.text)), c.expected)
          << detail::kernel_name(kernel) << ": " << c.name;
    }
  }
}

// Spaces belong to no pattern and are non-word characters, so padding changes no answer; it
// moves each case across the 64-byte blocks of every kernel and the 8-byte words of the
// word kernel.
TEST(MatchesSuspicious, EdgeCasesAtEveryBlockOffset) {
  for (const Case& c : edge_cases()) {
    // before runs over every offset in the first two 64-byte blocks, and the after values move the
    // end across word and block edges. For example, 60 spaces put a 20-byte case at bytes 60 to
    // 79, across the edge at 64.
    for (std::size_t before = 0; before <= 130; ++before) {
      for (std::size_t after : {0, 1, 7, 8, 9, 63, 64}) {
        const std::string text = std::string(before, ' ') + c.text + std::string(after, ' ');
        // ASSERT ends the test at the first disagreement, so one fault is not reported once per
        // padding.
        ASSERT_EQ(matches_suspicious(text), c.expected)
            << c.name << " after " << before << " spaces, before " << after;
        for (detail::Kernel kernel : kernels()) {
          ASSERT_EQ(detail::scan_with(kernel, bytes_of(text)), c.expected)
              << detail::kernel_name(kernel) << ": " << c.name << " after " << before
              << " spaces, before " << after;
        }
      }
    }
  }
}

TEST(MatchesSuspicious, StringViewAndSpanAgree) {
  const std::string text = "token ghp_" + run_of(kAlnum, 36);
  EXPECT_TRUE(matches_suspicious(std::string_view(text)));
  EXPECT_TRUE(matches_suspicious(bytes_of(text)));
  // An empty span gives false, as empty text does.
  EXPECT_FALSE(matches_suspicious(std::span<const std::uint8_t>()));
}

// Matches far from the start, and long non-matching runs: the block-to-block carries of the
// one-pass scans over many blocks.
TEST(MatchesSuspicious, LongTexts) {
  // About 140,000 bytes (28 times 5000) of lower-case prose, so each appended match lies thousands
  // of blocks in.
  const std::string filler = repeat("lorem ipsum dolor sit amet, ", 5000);
  // The negatives keep a near miss going for the whole text: markers with no full stop, a token
  // without its second full stop, sk- bodies cut at two characters by the next hyphen, 31-digit
  // hex lines, and digit groups one digit off. Repeated AKIA matches because its own capitals fill
  // the 16-character body.
  const std::vector<std::pair<std::string, bool>> texts = {
      {filler, false},
      {filler + "AKIA" + run_of(kCaps, 16), true},
      {filler + "123-45-6789", true},
      {repeat("eyJ", 100000), false},
      {repeat("eyJ", 100000) + "." + repeat("eyJ", 1000), false},
      {repeat("eyJ", 100000) + ".eyJ" + repeat("x", 5000) + ".", true},
      {repeat("sk-", 100000), false},
      {repeat("AKIA", 100000), true},
      {repeat(run_of(kHex, 31) + "\n", 10000), false},
      {repeat("123-45-678 12-345-6789 123-45-67890 ", 5000), false},
  };
  for (const auto& [text, expected] : texts) {
    // The first 24 bytes label a failure instead of texts of up to 300,000 bytes.
    const std::string start = text.substr(0, 24);
    EXPECT_EQ(matches_suspicious(text), expected) << start;
    for (detail::Kernel kernel : kernels()) {
      EXPECT_EQ(detail::scan_with(kernel, bytes_of(text)), expected)
          << detail::kernel_name(kernel) << ": " << start;
    }
  }
}

// Random texts built from pieces that sit near every threshold, checked against the
// pattern-by-pattern matchers.
std::string random_text(std::mt19937& rng) {
  // Prefixes, the separators the patterns use (full stop and hyphen listed twice, so drawn twice
  // as often), ssn-sized digit groups, non-ASCII digits and letters, a combining mark, a join
  // control and lone invalid bytes.
  static const std::vector<std::string> pieces = {"sk-",
                                                  "AKIA",
                                                  "ghp_",
                                                  "eyJ",
                                                  ".",
                                                  ".",
                                                  "-",
                                                  "-",
                                                  "_",
                                                  " ",
                                                  "\n",
                                                  "a",
                                                  "Z",
                                                  "0",
                                                  "9",
                                                  "f",
                                                  "F",
                                                  "J",
                                                  "123",
                                                  "45",
                                                  "6789",
                                                  "12",
                                                  "\u0661",
                                                  "\uFF15",
                                                  "\u00E9",
                                                  "\u4E2D",
                                                  "\xFF",
                                                  "\xC3",
                                                  "\u0301",
                                                  "\u200D",
                                                  "\xE0\xA5\xA6",
                                                  "\U0001D7D9"};
  // pieces.size() + 4 outcomes: one per listed piece and four that append a run, so each run kind
  // is as likely as any single piece.
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() + 3);
  std::uniform_int_distribution<std::size_t> count(0, 60);
  // Lengths of 14 to 40 straddle the sk body's 20, the hex run's 32 and the gh body's 36.
  std::uniform_int_distribution<std::size_t> run(14, 40);
  std::string text;
  const std::size_t n = count(rng);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t p = piece(rng);
    if (p < pieces.size()) {
      text += pieces[p];
    } else if (p == pieces.size()) {
      // substr(rng() % 10) starts the alphabet at offset 0 to 9, giving cycles of 11 to 20
      // characters, so runs differ in which characters they hold.
      text += run_of(kAlnum.substr(rng() % 10), run(rng));
    } else if (p == pieces.size() + 1) {
      // Every suffix of kHex is all hex digits, so only the case mix and length vary, 13 to 22
      // characters per cycle.
      text += run_of(kHex.substr(rng() % 10), run(rng));
    } else if (p == pieces.size() + 2) {
      // Halved to 7 to 20, so a run after AKIA either reaches the aws body's 16 or falls short.
      text += run_of(kCaps.substr(rng() % 10), run(rng) / 2);
    } else {
      // kBase64 has 12 characters; offsets 4 and 5 drop its hyphen.
      text += run_of(kBase64.substr(rng() % 6), run(rng));
    }
  }
  return text;
}

void expect_agrees_with_pattern_by_pattern(detail::Kernel kernel, std::uint32_t seed) {
  // One fixed seed per call, so a failure reproduces exactly; ASSERT stops at the first
  // disagreement and prints the text.
  std::mt19937 rng(seed);
  std::size_t positives = 0;
  constexpr int kTexts = 30000;
  for (int i = 0; i < kTexts; ++i) {
    const std::string text = random_text(rng);
    const bool expected = detail::matches_suspicious_by_pattern(bytes_of(text));
    // The bool adds 0 or 1.
    positives += expected;
    ASSERT_EQ(detail::scan_with(kernel, bytes_of(text)), expected) << "text: " << text;
  }
  // Both answers must be common, or the comparison proves little.
  EXPECT_GT(positives, kTexts / 10);
  EXPECT_LT(positives, kTexts * 9 / 10);
}

TEST(MatchesSuspicious, EveryKernelAgreesWithPatternByPattern) {
  for (detail::Kernel kernel : kernels()) {
    // Names the kernel in any failure raised inside the helper.
    SCOPED_TRACE(detail::kernel_name(kernel));
    expect_agrees_with_pattern_by_pattern(kernel, 20240611);
    expect_agrees_with_pattern_by_pattern(kernel, 7);
  }
}

// Each byte value in place of one byte of a match: a prefix character, a separator, a body
// byte. Every kernel classifies bytes its own way (ranges, table lookups, filters on a
// prefix's rarest byte first); each must agree with the pattern-by-pattern reference for
// all 256 values, at two block offsets.
TEST(MatchesSuspicious, EveryByteValueInEachPlaceOfAMatch) {
  // places picks bytes of each match. For the sk key: 0 to 2 are s, k and the hyphen, 3 the first
  // body byte and 22 the last of 20. For the token: 23 and 29 are its full stops and 24 and 26
  // letters of the second eyJ.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::size_t> places;
  } matches[] = {
      {"sk key", "sk-" + run_of(kAlnum, 20), {0, 1, 2, 3, 22}},
      {"aws key", "AKIA" + run_of(kCaps, 16), {0, 1, 2, 3, 4, 19}},
      {"gh key", "ghp_" + run_of(kAlnum, 36), {0, 1, 2, 3, 4, 39}},
      {"token", "eyJ" + run_of(kBase64, 20) + ".eyJab.c", {0, 1, 2, 3, 22, 23, 24, 26, 28, 29}},
      {"hex", run_of(kHex, 32), {0, 16, 31}},
      {"ssn", "123-45-6789", {0, 2, 3, 6, 10}},
  };
  for (const auto& m : matches) {
    for (std::size_t place : m.places) {
      // All 256 values, including the original byte (which leaves the match intact) and zero,
      // which bytes_of keeps since it uses size().
      for (unsigned value = 0; value < 256; ++value) {
        std::string text = m.text;
        text[place] = static_cast<char>(value);
        // Spaces before split the match from any word. With 50 of them the 23-byte sk key spans
        // bytes 50 to 72, across the 64-byte edge; with 1 it sits inside the first block.
        for (std::size_t before : {std::size_t{1}, std::size_t{50}}) {
          const std::string padded = std::string(before, ' ') + text + " ";
          // The reference decides, since a replacement can still match, e.g. another letter inside
          // a body.
          const bool expected = detail::matches_suspicious_by_pattern(bytes_of(padded));
          for (detail::Kernel kernel : kernels()) {
            ASSERT_EQ(detail::scan_with(kernel, bytes_of(padded)), expected)
                << detail::kernel_name(kernel) << ": " << m.name << ", byte " << place << " = "
                << value << ", after " << before << " spaces";
          }
        }
      }
    }
  }
}

// Each match after runs of word bytes of every length, in blocks otherwise free of hyphens,
// underscores, upper-case letters and hex digits: the match holds the block's only bytes of
// those classes, the case where a kernel that skips building empty masks must still build
// theirs, whether they open, close or cross a block (or an 8-byte word). Glued to the run, a
// match continues the run's word; the pattern-by-pattern reference decides those.
TEST(MatchesSuspicious, MatchesAmongWordBytesWithoutTheirClasses) {
  // 200 lower-case letters from g on, with no hex digits, capitals, hyphens or underscores.
  const std::string filler = run_of("ghijklmnoqrstuvwxyz", 200);
  const struct {
    const char* name;
    std::string text;
  } matches[] = {
      {"sk key", "sk-" + run_of(kAlnum, 20)},
      {"aws key", "AKIA" + run_of(kCaps, 16)},
      {"gh key", "ghp_" + run_of(kAlnum, 36)},
      {"token", "eyJ" + run_of("xyzw", 20) + ".eyJab.c"},
      {"hex", run_of(kHex, 32)},
      {"ssn", "123-45-6789"},
  };
  for (const auto& m : matches) {
    // Every run length from 0 to 130 moves the match over every offset of the first two blocks.
    for (std::size_t before = 0; before <= 130; ++before) {
      for (const std::string& glue : {std::string(" "), std::string()}) {
        // Glue of a space ends the run's word. Empty glue fuses the match to it: before 3 gives
        // "ghi" followed by the ssn, which the edge cases mark false (preceded by a letter).
        const std::string text = filler.substr(0, before) + glue + m.text + " " + filler;
        // Apart from the run, each is a match.
        const bool expected =
            glue.empty() ? detail::matches_suspicious_by_pattern(bytes_of(text)) : true;
        ASSERT_EQ(detail::matches_suspicious_by_pattern(bytes_of(text)), expected)
            << m.name << " after " << before;
        for (detail::Kernel kernel : kernels()) {
          ASSERT_EQ(detail::scan_with(kernel, bytes_of(text)), expected)
              << detail::kernel_name(kernel) << ": " << m.name << " after " << before
              << (glue.empty() ? " word bytes, glued" : " word bytes");
        }
      }
    }
  }
}

// Inputs built to stress the one-pass kernels where they keep state between blocks or skip
// work: runs just short of (or just reaching) a pattern's length, many candidates per block,
// token segments left open over many blocks, and non-ASCII bytes near hyphenated numbers.
// Each text is a run of pieces from one generator; about one text in four ends with a piece
// that completes a match somewhere, so both answers are common.
struct Generator {
  const char* name;
  // Captureless lambdas convert to this pointer; complete asks for a piece that ends a text and
  // should finish a match.
  std::string (*piece)(std::mt19937& rng, bool complete);
};

// Draws 0 to n-1 from one raw output; n must be at least 1.
std::size_t below(std::mt19937& rng, std::size_t n) { return rng() % n; }

std::string hex_digits(std::mt19937& rng, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += kHex[below(rng, kHex.size())];
  return out;
}

std::string decimal(std::mt19937& rng, std::size_t n) {
  static const std::vector<std::string> digits = {"0",      "1",      "5",          "9",
                                                  "\u0661", "\uFF15", "\U0001D7D9", "\u0967"};
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    // About one digit in ten is non-ASCII: one in five draws from all eight digits, half of which
    // are multi-byte.
    out += below(rng, 5) == 0 ? digits[below(rng, digits.size())] : digits[below(rng, 4)];
  }
  return out;
}

std::string separator(std::mt19937& rng) {
  // None of these is a hex digit, so consecutive hex pieces never join into one longer run; the
  // rest mix word and non-word characters, ASCII and not, and a stray byte.
  static const std::vector<std::string> seps = {" ", "\n",     ",",    ":", "/", ".",
                                                "g", "\u00E9", "\xFF", "-", "_"};
  return seps[below(rng, seps.size())];
}

const Generator kGenerators[] = {
    {"dense hex runs of 16 to 31 digits",
     [](std::mt19937& rng, bool complete) {
       // Incomplete pieces hold 16 to 31 digits, short of 32; completing ones hold 32 to 39.
       return hex_digits(rng, complete ? 32 + below(rng, 8) : 16 + below(rng, 16)) + separator(rng);
     }},
    {"hyphenated numbers, mostly a group off or a word character beside them",
     [](std::mt19937& rng, bool complete) {
       static const std::vector<std::array<std::size_t, 3>> shapes = {
           {3, 2, 3}, {2, 3, 4}, {3, 2, 5}, {4, 2, 4}, {3, 3, 3}, {3, 2, 4}};
       // Only the last shape, 3-2-4, has the matching group sizes. Completing pieces use it
       // between spaces, while other pieces may draw it too with an edge that can join the word.
       const auto& shape = complete ? shapes.back() : shapes[below(rng, shapes.size())];
       static const std::vector<std::string> edges = {"",  " ", "a", "_",    "\u00E9", "\u0301",
                                                      "-", "x", "9", "\xFF", "\u4E2D"};
       const std::string before = complete ? " " : edges[below(rng, edges.size())];
       const std::string after = complete ? " " : edges[below(rng, edges.size())];
       return before + decimal(rng, shape[0]) + "-" + decimal(rng, shape[1]) + "-" +
              decimal(rng, shape[2]) + after;
     }},
    {"token marker repeated, segments never completed",
     [](std::mt19937& rng, bool complete) {
       // Up to a few blocks of markers; every piece but a completing one ends in a space,
       // so that pieces cannot complete each other.
       std::string out = repeat("eyJ", 1 + below(rng, below(rng, 4) == 0 ? 200 : 40));
       // A completing piece closes the first segment and opens a second. By the edge cases'
       // threshold, eight repeats (eyJ then 21 characters) suffice, while seven (eyJ then 18)
       // leave the reference to answer false.
       if (complete) return out + ".eyJ" + run_of(kBase64, below(rng, 5)) + ".";
       // Each miss leaves the token unfinished: a full stop with nothing after it, a second
       // segment ended by a space, a second segment not opened by eyJ, or no full stop at all.
       switch (below(rng, 4)) {
         case 0:
           return out + ". ";
         case 1:
           return out + ".eyJ" + run_of(kBase64, below(rng, 80)) + " ";
         case 2:
           return out + ".xeyJ. ";
         default:
           return out + run_of(kBase64, below(rng, 30)) + " ";
       }
     }},
    {"long runs of each body class across block edges",
     [](std::mt19937& rng, bool complete) {
       struct Shape {
         const char* prefix;
         // Refers to static alphabets, so the static table stays valid.
         const std::string& body;
         std::size_t shortest;  // a near miss: a run from here ...
         std::size_t longest;   // ... to here; the pattern needs one more
       };
       static const std::string kNoHex = "xyzXYZ";
       static const Shape shapes[] = {
           {"sk-", kAlnum, 10, 19}, {"AKIA", kCaps, 6, 15},   {"ghp_", kAlnum, 20, 35},
           {"", kHex, 16, 31},      {"eyJ", kNoHex, 10, 200}, {"", kNoHex, 40, 200},
       };
       // Completing pieces use only the first four shapes and take longest + 1 to longest + 50
       // characters, e.g. sk- with 20 to 69. The eyJ and plain no-hex shapes give long runs that
       // open token state or only fill blocks.
       const Shape& shape = shapes[below(rng, complete ? 4 : std::size(shapes))];
       const std::size_t n = complete
                                 ? shape.longest + 1 + below(rng, 50)
                                 : shape.shortest + below(rng, shape.longest - shape.shortest + 1);
       // 0 to 69 leading spaces move the run across block edges.
       std::string out = std::string(below(rng, 70), ' ') + shape.prefix + run_of(shape.body, n);
       // Half the eyJ pieces add a second segment with no closing full stop, so a token stays open
       // over later pieces.
       if (std::string_view(shape.prefix) == "eyJ" && below(rng, 2) == 0) {
         out += ".eyJ" + run_of(kBase64, below(rng, 70));  // no closing full stop
       }
       return out + (below(rng, 2) == 0 ? " " : "\n");
     }},
    {"multibyte and invalid UTF-8 at every offset",
     [](std::mt19937& rng, bool complete) {
       static const std::vector<std::string> bytes = {
           "\u00E9", "\u4E2D", "\U0001F600", "\xFF", "\xC3", "\xE2\x82", "\x80",
           "\u0661", "\uFF15", "-",          " ",    "1",    "a",        "\xED\xA0\x80"};
       // 0 to 63 q bytes put the following bytes at every offset within a 64-byte block.
       std::string out = std::string(below(rng, 64), 'q');
       for (std::size_t i = below(rng, 12); i > 0; --i) out += bytes[below(rng, bytes.size())];
       // An ASCII or partly non-ASCII ssn, set off by a space before and a space or full stop
       // after.
       if (complete) out += below(rng, 2) == 0 ? " 123-45-6789 " : " \u0661\u0662\u0663-45-6789.";
       return out;
     }},
};

TEST(MatchesSuspicious, EveryKernelAgreesWithPatternByPatternOnAdversarialTexts) {
  for (const Generator& generator : kGenerators) {
    SCOPED_TRACE(generator.name);
    // Each generator restarts from the same seed, so a failure reproduces on its own.
    std::mt19937 rng(99);
    std::size_t positives = 0;
    constexpr int kTexts = 1500;
    for (int i = 0; i < kTexts; ++i) {
      // About one text in four gets a completing piece at its end.
      const bool complete = below(rng, 4) == 0;
      std::string text;
      const std::size_t pieces = 1 + below(rng, 40);
      for (std::size_t p = 0; p < pieces; ++p) text += generator.piece(rng, false);
      if (complete) text += generator.piece(rng, true);
      // 0 to 2 trailing spaces vary whether the last piece touches the end of the text.
      text += std::string(below(rng, 3), ' ');
      const bool expected = detail::matches_suspicious_by_pattern(bytes_of(text));
      positives += expected;
      for (detail::Kernel kernel : kernels()) {
        ASSERT_EQ(detail::scan_with(kernel, bytes_of(text)), expected)
            << detail::kernel_name(kernel) << ": " << text;
      }
    }
    // Positives must lie strictly between 150 and 1,350 of 1,500, since incomplete pieces can
    // still fuse into matches.
    EXPECT_GT(positives, kTexts / 10u);
    EXPECT_LT(positives, kTexts * 9 / 10u);
  }
}

}  // namespace
}  // namespace mobrel
