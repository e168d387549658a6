/*
 * Tests the YAML scalar helpers. It checks which spellings parse_integer and parse_float accept,
 * and how format_float writes values back. It checks how type_scalar types plain scalars and what
 * fault text a standard tag produces on a misfit. It also checks the wording the message builders
 * compose and how debug_quote escapes text. Scalar events are built by the plain helper, with only
 * text and tag set.
 */
#include "yaml/scalar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "yaml/debug_string.h"
#include "yaml/messages.h"

namespace mobrel::detail {
namespace {

// Only value and tag are set, so the style stays at its default. The quoted case near the end
// overrides the style to test quoting.
YamlEvent plain(std::string text, std::string tag = "") {
  YamlEvent event;
  event.value = std::move(text);
  event.tag = std::move(tag);
  return event;
}

TEST(YamlScalarTest, IntegersBySpellingAndRange) {
  struct Case {
    const char* text;
    std::optional<YamlValue::Kind> kind;  // none: not an integer
    // Only the field matching the kind is expected to be set and the other must stay zero. For
    // example, "9223372036854775808" is UInt with int_value 0.
    std::int64_t int_value = 0;
    std::uint64_t uint_value = 0;
  };
  // 9223372036854775807 is the largest Int, so one more becomes UInt, up to 18446744073709551615;
  // one past either end is rejected. Leading zeros, a doubled sign, an empty or bad digit run,
  // underscores and the empty string are all rejected.
  const std::vector<Case> cases = {
      {"0", YamlValue::Kind::Int, 0},
      {"+5", YamlValue::Kind::Int, 5},
      {"-42", YamlValue::Kind::Int, -42},
      {"0x1F", YamlValue::Kind::Int, 31},
      {"0o17", YamlValue::Kind::Int, 15},
      {"-0b101", YamlValue::Kind::Int, -5},
      {"9223372036854775807", YamlValue::Kind::Int, std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", YamlValue::Kind::UInt, 0, 9223372036854775808ULL},
      {"18446744073709551615", YamlValue::Kind::UInt, 0, 18446744073709551615ULL},
      {"-9223372036854775808", YamlValue::Kind::Int, std::numeric_limits<std::int64_t>::min()},
      {"18446744073709551616", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"007", std::nullopt},
      {"-007", std::nullopt},
      {"+-1", std::nullopt},
      {"0x", std::nullopt},
      {"0xG", std::nullopt},
      {"1_000", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<YamlValue> value = parse_integer(c.text);
    // An assertion rather than an expectation, so a wrong verdict never reaches the dereferences
    // below.
    ASSERT_EQ(value.has_value(), c.kind.has_value());
    if (!value) continue;
    EXPECT_EQ(value->kind, *c.kind);
    EXPECT_EQ(value->int_value, c.int_value);
    EXPECT_EQ(value->uint_value, c.uint_value);
  }
}

TEST(YamlScalarTest, FloatsReadAndWriteBack) {
  struct Case {
    const char* text;
    std::optional<double> value;  // none: not a floating-point number
    // Left empty and never read for rejected spellings.
    const char* written;          // format_float of the value
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Integral values keep a ".0" suffix: "+2" is written as "2.0", and 1e20 is written with all its
  // digits. Infinity needs the leading dot in any of the shown cases, while bare "inf", a lone
  // ".", "1e" and a leading zero are rejected.
  const std::vector<Case> cases = {
      {"1.5", 1.5, "1.5"},
      {"-0.001", -0.001, "-0.001"},
      {"1e20", 1e20, "100000000000000000000.0"},
      {"+2", 2.0, "2.0"},
      {".inf", inf, "inf"},
      {"-.Inf", -inf, "-inf"},
      {"+.INF", inf, "inf"},
      {"1e", std::nullopt, ""},
      {"0123", std::nullopt, ""},
      {"inf", std::nullopt, ""},
      {".", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<double> value = parse_float(c.text);
    ASSERT_EQ(value.has_value(), c.value.has_value());
    if (!value) continue;
    EXPECT_EQ(*value, *c.value);
    EXPECT_EQ(format_float(*value), c.written);
  }
  // NaN is checked apart from the table because it never compares equal to itself.
  std::optional<double> nan = parse_float(".NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
  EXPECT_EQ(format_float(*nan), "NaN");
}

// Plain untagged scalars are typed in the order null, boolean, integer, float, text; a
// standard tag forces its type and names the fault when the text does not fit.
TEST(YamlScalarTest, TypingByTagAndTheFaultOfAMisfit) {
  struct Case {
    const char* name;
    YamlEvent scalar;
    std::optional<YamlValue::Kind> kind;
    const char* fault;
  };
  // Case matters: "True" is a boolean but "tRUE" is text. A tag decides the type, so "12" under
  // !!str stays text. A misfit yields no value and a fault quoting the found string and the
  // expected type.
  const std::vector<Case> cases = {
      {"empty plain is null", plain(""), YamlValue::Kind::Null, ""},
      {"tilde is null", plain("~"), YamlValue::Kind::Null, ""},
      {"True is a boolean", plain("True"), YamlValue::Kind::Bool, ""},
      {"tRUE is text", plain("tRUE"), YamlValue::Kind::String, ""},
      {"number", plain("12"), YamlValue::Kind::Int, ""},
      {"float", plain("1.25"), YamlValue::Kind::Float, ""},
      {"!!str keeps text", plain("12", std::string(kStrTag)), YamlValue::Kind::String, ""},
      {"!!int fits", plain("0x10", std::string(kIntTag)), YamlValue::Kind::Int, ""},
      {"!!int misfit", plain("x", std::string(kIntTag)), std::nullopt,
       "invalid value: string \"x\", expected an integer"},
      {"!!bool misfit", plain("yes", std::string(kBoolTag)), std::nullopt,
       "invalid value: string \"yes\", expected a boolean"},
      {"!!float misfit", plain("1e", std::string(kFloatTag)), std::nullopt,
       "invalid value: string \"1e\", expected a float"},
      {"!!null misfit", plain("none", std::string(kNullTag)), std::nullopt,
       "invalid value: string \"none\", expected null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An out-parameter, left empty when typing succeeds. The cases therefore expect "" for every
    // fitting scalar.
    std::string fault;
    std::optional<YamlValue> value = type_scalar(c.scalar, fault);
    ASSERT_EQ(value.has_value(), c.kind.has_value());
    if (value) {
      EXPECT_EQ(value->kind, *c.kind);
    }
    EXPECT_EQ(fault, c.fault);
  }
  // Plain "12" types as Int, but the same text double-quoted must come out as String.
  YamlEvent quoted = plain("12");
  quoted.style = ScalarStyle::DoubleQuoted;
  std::string fault;
  EXPECT_EQ(type_scalar(quoted, fault)->kind, YamlValue::Kind::String);
}

TEST(YamlMessagesTest, ComposedTexts) {
  YamlValue key;
  key.kind = YamlValue::Kind::Float;
  // A float key holding 2 is expected to print as 2.0 in the duplicate-entry message.
  key.float_value = 2;
  YamlValue text;
  text.kind = YamlValue::Kind::String;
  // The embedded quote is expected back escaped as \" wherever the text is described.
  text.text = "a\"b";
  // The variants appear in the message each wrapped in backticks and joined by ", ".
  const std::string_view variants[] = {"deny", "escalate"};
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  };
  // A default YamlValue is described as "null key" in the duplicate-entry message and as "unit
  // value" on its own.
  const std::vector<Case> cases = {
      {"invalid type", invalid_type_message(describe_value(text), kExpectedU32),
       "invalid type: string \"a\\\"b\", expected u32"},
      {"invalid value", invalid_value_message(describe_integer(7), kExpectedU32),
       "invalid value: integer `7`, expected u32"},
      {"float key", duplicate_entry_message(key), "duplicate entry with key 2.0"},
      {"text key", duplicate_entry_message(text), "duplicate entry with key \"a\\\"b\""},
      {"null key", duplicate_entry_message(YamlValue{}), "duplicate entry with null key"},
      {"duplicate field", duplicate_field_message("when"), "duplicate field `when`"},
      {"missing field", missing_field_message("name"), "missing field `name`"},
      {"unknown variant", unknown_variant_message("Deny", variants),
       "unknown variant `Deny`, expected one of `deny`, `escalate`"},
      {"untagged enum", untagged_enum_message("Risk"),
       "data did not match any variant of untagged enum Risk"},
      {"unit found", describe_value(YamlValue{}), "unit value"},
      {"record expected", expected_struct("PolicyDoc"), "struct PolicyDoc"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

TEST(DebugQuoteTest, EscapesWhatIsNotPrintable) {
  struct Case {
    std::string text;
    const char* quoted;
  };
  const std::vector<Case> cases = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"\x7f", "\"\\u{7f}\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\xC2\xA0", "\"\\u{a0}\""},     // no-break space is a separator
      {"e\xCC\x81", "\"e\\u{301}\""},  // a combining mark would attach to the quote
      {"\xFF", "\"\\xff\""},           // a stray byte stays visible
  };
  for (const Case& c : cases) EXPECT_EQ(debug_quote(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace mobrel::detail
