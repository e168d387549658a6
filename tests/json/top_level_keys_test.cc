#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json_reader.h"

namespace mobrel::json {
namespace {

// The names a full document read gives, for comparison.
std::vector<std::string> keys_by_document(std::string_view text) {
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
  const std::string deep127 = "{\"d\":" + std::string(126, '[') + std::string(126, ']') + "}";
  const std::string deep128 = "{\"d\":" + std::string(127, '[') + std::string(127, ']') + "}";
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
    EXPECT_EQ(top_level_keys(c.text), keys_by_document(c.text)) << c.name;
  }
  const std::vector<std::string> repeated = {"k", "j", "k"};
  EXPECT_EQ(top_level_keys(R"({"k":1,"j":2,"k":3})"), repeated);
}

}  // namespace
}  // namespace mobrel::json
