#include "cli/mcp/tool_config.h"

#include <gtest/gtest.h>

namespace mobrel::cli {
namespace {

TEST(ToolConfigTest, ReadsEverySetting) {
  auto parsed = parse_tool_config(R"(
tools:
  send_email: {category: network_outbound, risk: high, output: external}
  read_file:
    risk: low
    output: internal
  plain: {}
)");
  ASSERT_TRUE(std::holds_alternative<ToolDeclarations>(parsed)) << std::get<std::string>(parsed);
  const ToolDeclarations& tools = std::get<ToolDeclarations>(parsed);
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools.at("send_email").risk, RiskLevel::High);
  EXPECT_EQ(tools.at("send_email").category, "network_outbound");
  EXPECT_EQ(tools.at("send_email").output_external, true);
  EXPECT_EQ(tools.at("read_file").risk, RiskLevel::Low);
  EXPECT_EQ(tools.at("read_file").category, std::nullopt);
  EXPECT_EQ(tools.at("read_file").output_external, false);
  EXPECT_EQ(tools.at("plain").risk, std::nullopt);
  EXPECT_EQ(tools.at("plain").output_external, std::nullopt);
}

struct BadConfig {
  std::string name;
  std::string yaml;
  std::string error;
};

class BadToolConfigTest : public ::testing::TestWithParam<BadConfig> {};

TEST_P(BadToolConfigTest, NamesTheFaultAndLine) {
  auto parsed = parse_tool_config(GetParam().yaml);
  ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
  EXPECT_EQ(std::get<std::string>(parsed), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadToolConfigTest,
    ::testing::Values(
        BadConfig{"Empty", "", "line 1: expected a document"},
        BadConfig{"OtherKey", "servers: {}", "line 1: expected the key 'tools'"},
        BadConfig{"ToolsNotMapping", "tools: [a]", "line 1: expected a mapping of tool names"},
        BadConfig{"BadRisk", "tools:\n  t: {risk: severe}",
                  "line 2: risk must be low, medium, high or critical, not 'severe'"},
        BadConfig{"BadOutput", "tools:\n  t:\n    output: web",
                  "line 3: output must be external or internal, not 'web'"},
        BadConfig{"UnknownSetting", "tools:\n  t: {colour: red}",
                  "line 2: unknown tool setting 'colour' (expected risk, category or output)"},
        BadConfig{"SettingNotText", "tools:\n  t: {risk: [low]}",
                  "line 2: expected a text value for risk"},
        BadConfig{"Twice", "tools:\n  t: {}\n  t: {}", "line 3: tool 't' declared twice"},
        BadConfig{"TwoDocuments", "tools: {}\n---\ntools: {}\n",
                  "line 2: expected one document only"},
        BadConfig{"Syntax", "tools:\n  t: {risk: low\n",
                  "line 3: did not find expected ',' or '}'"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace mobrel::cli
