/*
 * Tests three light readers of a JSON text's top-level member names (top_level_keys,
 * top_level_key_views and top_level_members) against fixed expectations and against the full
 * reader parse_document. A text the full reader rejects, or reads as anything but an object, must
 * give no names at all, not the names read before the fault. The view and member tests reuse their
 * output vectors and decoded buffer across cases, starting them non-empty, so each call must
 * replace what the previous one left.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "json/json_reader.h"

namespace mobrel::json {
namespace {

// The names a full document read gives, for comparison.
std::vector<std::string> keys_by_document(std::string_view text) {
  // A failed parse or a non-object leaves the list empty, the same result the light readers must
  // give for such texts.
  std::vector<std::string> keys;
  auto document = parse_document(text);
  if (document && document->is_object())
    for (const auto& member : document->get_object()) keys.emplace_back(member.key());
  return keys;
}

TEST(TopLevelKeysTest, AgreesWithTheDocumentReader) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> keys;
  };
  // The outer object is one level, so deep127 nests 127 containers and deep128 nests 128; the rows
  // expect the first read and the second rejected, which fixes where the light reader's depth
  // limit lies.
  const std::string deep127 = "{\"d\":" + std::string(126, '[') + std::string(126, ']') + "}";
  const std::string deep128 = "{\"d\":" + std::string(127, '[') + std::string(127, ']') + "}";
  // Every text that is not exactly one object with only whitespace around it expects no names:
  // trailing data, a second document, a trailing comma, a comment and invalid UTF-8 inside a name
  // each reject the whole text.
  const std::vector<Case> cases = {
      {"object", R"({"b":1,"a":{"x":2},"c":[{"y":3}]})", {"b", "a", "c"}},
      {"whitespace_around", " \t\r\n{\"a\":null}\n", {"a"}},
      {"escaped_name", R"({"a\u0062\"":true})", {"ab\""}},
      {"empty_object", "{}", {}},
      {"array", R"([{"a":1}])", {}},
      {"number", "12", {}},
      {"string", R"("a")", {}},
      {"trailing_data", R"({"a":1} x)", {}},
      {"second_document", R"({"a":1}{"b":2})", {}},
      {"trailing_comma", R"({"a":1,})", {}},
      {"comment", R"(/* c */ {"a":1})", {}},
      {"unterminated", R"({"a":1)", {}},
      {"invalid_utf8_name", "{\"\xff\":1}", {}},
      {"empty", "", {}},
      {"deep_127", deep127, {"d"}},
      {"deep_128", deep128, {}},
  };
  for (const Case& c : cases) {
    // Repeated names stay in the result here; the engine removes them itself.
    EXPECT_EQ(top_level_keys(c.text), c.keys) << c.name;
    // Ties the light reader to parse_document on the same text, so the two must accept and reject
    // alike.
    EXPECT_EQ(top_level_keys(c.text), keys_by_document(c.text)) << c.name;
  }
  const std::vector<std::string> repeated = {"k", "j", "k"};
  EXPECT_EQ(top_level_keys(R"({"k":1,"j":2,"k":3})"), repeated);
}

// True when part's bytes lie within whole's, both ends inclusive, so an empty view at whole's end
// counts as inside; std::less_equal gives a total order on pointers even between unrelated
// objects, where built-in <= is unspecified.
bool inside(std::string_view part, std::string_view whole) {
  return std::less_equal<const char*>()(whole.data(), part.data()) &&
         std::less_equal<const char*>()(part.data() + part.size(), whole.data() + whole.size());
}

TEST(TopLevelKeysTest, ViewsPointIntoTheTextUnlessEscapesChangedTheName) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> keys;
    std::vector<bool> in_text;
  };
  // Two hundred names that each carry an escape must all be decoded into the buffer, and the views
  // taken for early names must still read correctly once the buffer holds all of them.
  std::string many_escaped = "{";
  std::vector<std::string> many_keys;
  for (int i = 0; i < 200; ++i) {
    many_escaped += (i ? ",\"" : "\"") + std::string("k\\u00e9") + std::to_string(i) + "\":0";
    many_keys.push_back("k\xC3\xA9" + std::to_string(i));
  }
  many_escaped += "}";
  const std::vector<Case> cases = {
      {"plain", R"({"b":1,"a":{"x":2}})", {"b", "a"}, {true, true}},
      {"escaped between plain",
       R"({"p":1,"a\u0062":2,"q":3})",
       {"p", "ab", "q"},
       {true, false, true}},
      {"escaped quote and nul",
       R"({"\"":1,"\u0000x":2})",
       {"\"", std::string("\0x", 2)},
       {false, false}},
      {"not an object", R"([{"a":1}])", {}, {}},
      {"broken", R"({"a\u00":1})", {}, {}},
      {"many escaped", many_escaped, many_keys, std::vector<bool>(200, false)},
  };
  std::vector<std::string_view> views;
  // Both carry over from case to case and decoded starts with unrelated text; the size check
  // against each case's own list shows every call replaces the views left before.
  std::string decoded = "left over";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool object = top_level_key_views(c.text, views, decoded);
    EXPECT_EQ(object, !c.keys.empty());
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), c.keys);
    ASSERT_EQ(views.size(), c.in_text.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
      // A name read without escapes must be a view into the input; one changed by escapes must lie
      // in decoded instead.
      EXPECT_EQ(inside(views[i], c.text), c.in_text[i]) << i;
      if (!c.in_text[i]) {
        EXPECT_TRUE(inside(views[i], decoded)) << i;
      }
    }
    EXPECT_EQ(top_level_keys(c.text), c.keys);
  }
}

// Each member's value read in the same pass as the names: scalars as the parser classifies
// them, everything nested ignored, and nothing at all for a text that is not an object.
TEST(TopLevelKeysTest, MembersCarryTheirScalarValuesInTheSamePass) {
  using Kind = ScalarValue::Kind;
  struct Member {
    std::string key;
    Kind kind;
    std::string shown;  // the value as read, for comparison
  };
  // Integers print by value, a double keeps its written text so -1.50e2 is not normalised, and
  // Other, given for null and for arrays and objects, prints a dash.
  auto shown = [](const ScalarValue& v) -> std::string {
    switch (v.kind) {
      case Kind::Bool:
        return v.boolean ? "true" : "false";
      case Kind::Int64:
        return std::to_string(v.int64);
      case Kind::Uint64:
        return std::to_string(v.uint64);
      case Kind::Double:
        return v.text;  // the written form
      case Kind::String:
        return v.text;
      case Kind::Other:
        return "-";
    }
    return "?";
  };
  struct Case {
    const char* name;
    std::string text;
    std::vector<Member> members;
  };
  // Bytes 2500 and 2501 become the escape \n, so the 5000-byte string decodes to 4999: 2500 x's, a
  // newline, then the 2498 x's after the escape.
  std::string long_string(5000, 'x');
  long_string[2500] = '\\';
  long_string[2501] = 'n';
  const std::string long_string_read = std::string(2500, 'x') + "\n" + std::string(2498, 'x');
  // 18446744073709551615 is 2^64−1, the largest unsigned 64-bit value, so it reads as Uint64 where
  // -5 reads as Int64; a text that breaks after complete members still gives nothing.
  const std::vector<Case> cases = {
      {"scalars",
       R"({"b":true,"i":-5,"u":18446744073709551615,"d":-1.50e2,"s":"a\"b","n":null})",
       {{"b", Kind::Bool, "true"},
        {"i", Kind::Int64, "-5"},
        {"u", Kind::Uint64, "18446744073709551615"},
        {"d", Kind::Double, "-1.50e2"},
        {"s", Kind::String, "a\"b"},
        {"n", Kind::Other, "-"}}},
      {"nested values are not members",
       R"({"a":[1,"x",{"k":2.5}],"o":{"k":"v","n":1e3},"z":0})",
       {{"a", Kind::Other, "-"}, {"o", Kind::Other, "-"}, {"z", Kind::Int64, "0"}}},
      {"repeated names kept in order",
       R"({"k":1,"k":"two","k":null})",
       {{"k", Kind::Int64, "1"}, {"k", Kind::String, "two"}, {"k", Kind::Other, "-"}}},
      {"a long string with an escape",
       "{\"s\":\"" + long_string + "\"}",
       {{"s", Kind::String, long_string_read}}},
      {"an array of scalars", R"([1,true,"x"])", {}},
      {"a scalar", R"("x")", {}},
      {"broken after members", R"({"a":1,"b":)", {}},
  };
  std::vector<std::string_view> views;
  std::string decoded;
  std::vector<ScalarValue> values(3);  // left over from an earlier call
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool object = top_level_members(c.text, views, decoded, values);
    EXPECT_EQ(object, !c.members.empty());
    ASSERT_EQ(views.size(), c.members.size());
    ASSERT_EQ(values.size(), c.members.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(views[i], c.members[i].key) << i;
      EXPECT_EQ(values[i].kind, c.members[i].kind) << i;
      EXPECT_EQ(shown(values[i]), c.members[i].shown) << i;
    }
  }
}

}  // namespace
}  // namespace mobrel::json
