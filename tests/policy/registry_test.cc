/*
 * Tests risk naming in both directions and the tool registry's lookups. risk_name and
 * risk_from_name round-trip for the four levels, and Medium is the fallback for any text that is
 * not a level name. Each registry test starts from an empty registry and shows one rule: get on an
 * unknown name answers Medium with no category and adds nothing, insert replaces a whole entry,
 * names match byte for byte, and get hands back a copy.
 */
#include "mobrel/policy/registry.h"

#include <gtest/gtest.h>

namespace mobrel {
namespace {

TEST(RiskNameTest, NamesEveryLevel) {
  EXPECT_EQ(risk_name(RiskLevel::Low), "low");
  EXPECT_EQ(risk_name(RiskLevel::Medium), "medium");
  EXPECT_EQ(risk_name(RiskLevel::High), "high");
  EXPECT_EQ(risk_name(RiskLevel::Critical), "critical");
  // A cast level value that has no name gives the empty string.
  EXPECT_EQ(risk_name(static_cast<RiskLevel>(4)), "");
}

// Only ASCII case is ignored. A leading space, a shortened name, empty text and non-ASCII bytes
// all fall back to Medium, which is the same answer `medium` itself gives.
TEST(RiskNameTest, ReadsTheNamesInAnyAsciiCaseAndMediumOtherwise) {
  struct Case {
    const char* text;
    RiskLevel want;
  } cases[] = {
      {"low", RiskLevel::Low},           {"HIGH", RiskLevel::High},
      {"Critical", RiskLevel::Critical}, {"medium", RiskLevel::Medium},
      {"med", RiskLevel::Medium},        {" high", RiskLevel::Medium},
      {"", RiskLevel::Medium},           {"h\xC3\xAFgh", RiskLevel::Medium},
  };
  for (const Case& c : cases) EXPECT_EQ(risk_from_name(c.text), c.want) << c.text;
  for (RiskLevel level : {RiskLevel::Low, RiskLevel::Medium, RiskLevel::High, RiskLevel::Critical})
    EXPECT_EQ(risk_from_name(risk_name(level)), level) << risk_name(level);
}

TEST(ToolRegistryTest, UnknownNameGivesMediumWithoutCategoryAndAddsNothing) {
  ToolRegistry registry;
  ToolEntry entry = registry.get("shell");
  EXPECT_EQ(entry.risk, RiskLevel::Medium);
  EXPECT_FALSE(entry.category.has_value());
  EXPECT_FALSE(registry.contains("shell"));
  EXPECT_EQ(registry.size(), 0u);
}

TEST(ToolRegistryTest, ReRegistrationReplacesTheWholeEntry) {
  ToolRegistry registry;
  registry.insert("shell", ToolEntry{RiskLevel::High, "exec"});
  // The nullopt category replaces exec rather than keeping it, so the entry is swapped whole.
  registry.insert("shell", ToolEntry{RiskLevel::Low, std::nullopt});
  ToolEntry entry = registry.get("shell");
  EXPECT_EQ(entry.risk, RiskLevel::Low);
  EXPECT_FALSE(entry.category.has_value());
  EXPECT_EQ(registry.size(), 1u);
}

TEST(ToolRegistryTest, NamesAreExactBytes) {
  ToolRegistry registry;
  registry.insert("Shell", ToolEntry{RiskLevel::Critical, "exec"});
  EXPECT_TRUE(registry.contains("Shell"));
  EXPECT_FALSE(registry.contains("shell"));
  EXPECT_FALSE(registry.contains("Shell "));
  EXPECT_EQ(registry.get("shell").risk, RiskLevel::Medium);
  // Unlike get, find signals a miss with null instead of the Medium default.
  EXPECT_EQ(registry.find("shell"), nullptr);
  ASSERT_NE(registry.find("Shell"), nullptr);
  EXPECT_EQ(registry.find("Shell")->risk, RiskLevel::Critical);
  EXPECT_EQ(registry.find("Shell")->category, "exec");

  // The empty name is a name like any other.
  EXPECT_FALSE(registry.contains(""));
  registry.insert("", ToolEntry{RiskLevel::Low, std::nullopt});
  EXPECT_TRUE(registry.contains(""));
}

TEST(ToolRegistryTest, GetReturnsAnIndependentCopy) {
  ToolRegistry registry;
  registry.insert("fetch", ToolEntry{RiskLevel::Medium, "network_outbound"});
  ToolEntry copy = registry.get("fetch");
  copy.risk = RiskLevel::Critical;
  // Writes into the copy's own optional string, so the stored entry must still hold
  // network_outbound.
  copy.category->assign("changed");
  ToolEntry again = registry.get("fetch");
  EXPECT_EQ(again.risk, RiskLevel::Medium);
  EXPECT_EQ(again.category, "network_outbound");
}

}  // namespace
}  // namespace mobrel
