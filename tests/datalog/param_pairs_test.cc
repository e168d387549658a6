#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mobrel/datalog/evaluate.h"

namespace mobrel {
namespace {

TEST(DatalogParamPairsTest, TextsOfScalarMembersInNameOrder) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::optional<std::string_view> params;
    Pairs expected;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, {}},
      {"not JSON", "{path: 1}", {}},
      {"trailing garbage", "{} x", {}},
      {"an array", "[1, 2]", {}},
      {"a string", "\"text\"", {}},
      {"a number", "42", {}},
      {"empty object", "{}", {}},
      {"surrounding whitespace", " \n\t{\"a\": 1}\r\n ", {{"a", "1"}}},
      {"booleans", R"({"yes": true, "no": false})", {{"no", "false"}, {"yes", "true"}}},
      {"negative integer", R"({"n": -42})", {{"n", "-42"}}},
      {"smallest int64", R"({"n": -9223372036854775808})", {{"n", "-9223372036854775808"}}},
      {"largest uint64", R"({"n": 18446744073709551615})", {{"n", "18446744073709551615"}}},
      {"negative zero integer", R"({"n": -0})", {{"n", "0"}}},
      {"fraction", R"({"n": 1.5})", {{"n", "1.5"}}},
      {"integral fraction", R"({"n": 1.0})", {{"n", "1"}}},
      {"exponent", R"({"n": 1e2})", {{"n", "100"}}},
      {"large exponent", R"({"n": 1e300})", {{"n", "1e+300"}}},
      {"small fraction", R"({"n": 0.1})", {{"n", "0.1"}}},
      {"tiny exponent", R"({"n": -2.5e-300})", {{"n", "-2.5e-300"}}},
      {"more digits than a double holds",
       R"({"n": 123456789.123456789})",
       {{"n", "123456789.12345679"}}},
      {"negative zero with fraction", R"({"n": -0.0})", {{"n", "-0"}}},
      {"beyond 64 bits", R"({"n": 18446744073709551616})", {{"n", "18446744073709551616"}}},
      {"string escapes",
       R"({"s": "a\"b\\c\nd\u00e9\ud83d\ude00"})",
       {{"s", "a\"b\\c\nd\xc3\xa9\xf0\x9f\x98\x80"}}},
      {"empty string and name", R"({"": ""})", {{"", ""}}},
      {"null, array and object give no pair",
       R"({"z": null, "a": [1], "o": {"k": 1}, "m": "kept"})",
       {{"m", "kept"}}},
      {"a repeated name keeps its later value",
       R"({"k": 1, "j": 0, "k": "two"})",
       {{"j", "0"}, {"k", "two"}}},
      {"a repeated name whose later value is null gives no pair",
       R"({"k": 1, "k": null, "m": [2], "m": 3})",
       {{"m", "3"}}},
      {"ascending byte order",
       "{\"\xc3\xa9\": 1, \"z\": 2, \"A\": 3, \"a\": 4}",
       {{"A", "3"}, {"a", "4"}, {"z", "2"}, {"\xc3\xa9", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(datalog_param_pairs(c.params), c.expected);
  }
}

TEST(DatalogParamPairsTest, NonIntegerNumbersReadBackToTheSameDouble) {
  for (const char* number : {"1.5", "0.1", "1e300", "-2.5e-300", "5e-324", "123456789.123456789",
                             "18446744073709551616", "-9223372036854775809", "1.0"}) {
    SCOPED_TRACE(number);
    const std::string json = std::string("{\"n\":") + number + "}";
    const auto pairs = datalog_param_pairs(json);
    ASSERT_EQ(pairs.size(), 1u);
    double expected = 0;
    double written = 0;
    std::from_chars(number, number + std::strlen(number), expected);
    const std::string& text = pairs[0].second;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), written);
    ASSERT_EQ(error, std::errc());
    EXPECT_EQ(end, text.data() + text.size());
    EXPECT_EQ(written, expected);
  }
}

}  // namespace
}  // namespace mobrel
