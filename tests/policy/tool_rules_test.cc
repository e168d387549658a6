/*
 * Checks that ToolRules keeps, in policy order, the rules whose conditions on the tool itself
 * (name, category, risk) hold for one tool and its registry entry, while conditions on the session
 * leave a rule in. It also checks that ToolRulesCache builds a selection only for tools in the
 * registry, hands back the same object on later lookups and rebuilds only after clear.
 */
#include "mobrel/policy/tool_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mobrel/policy/loader.h"

namespace mobrel {
namespace {

// A policy that fails to parse is reported by EXPECT_TRUE, and std::get then throws
// std::bad_variant_access, which fails the calling test.
std::vector<PolicyRule> load(std::string_view yaml) {
  LoadResult result = parse_policy_yaml(yaml);
  EXPECT_TRUE(std::holds_alternative<std::vector<PolicyRule>>(result));
  return std::get<std::vector<PolicyRule>>(result);
}

std::vector<std::string> names(const ToolRules& rules) {
  std::vector<std::string> out;
  for (const PolicyRule& rule : rules.applicable()) out.push_back(rule.name);
  return out;
}

// One rule per kind of condition on the tool, and rules whose other conditions are all on the
// session: those apply to every tool.
constexpr std::string_view kRules = R"(policies:
  - {name: session-only, when: {traced_to: secret}, action: deny}
  - {name: named, when: {tool: fetch}, action: deny}
  - {name: outbound, when: {category: network_outbound, traced_to: external}, action: deny}
  - {name: risky, when: {risk: [high, critical]}, action: escalate}
  - {name: low, when: {risk: low}, action: deny}
  - {name: failures, when: {agent_failures_in_window: {count: 0, window_minutes: 1}}, action: deny}
  - {name: all-three, when: {tool: fetch, category: network_outbound, risk: medium}, action: deny}
  - {name: no-conditions, when: {}, action: deny}
)";

TEST(ToolRulesTest, KeepsInOrderTheRulesWhoseToolConditionsHold) {
  const std::vector<PolicyRule> rules = load(kRules);
  struct Case {
    std::string tool;
    ToolEntry entry;
    std::vector<std::string> expected;
  };
  // First case traced: fetch with medium risk and network_outbound keeps named (tool), outbound
  // (category; traced_to is a session condition), all-three (all three hold), session-only and
  // no-conditions, but not risky (medium is outside high and critical) or low. Dropping the
  // category in the second case loses outbound and all-three. No case expects failures.
  const Case cases[] = {
      {"fetch",
       {RiskLevel::Medium, "network_outbound"},
       {"session-only", "named", "outbound", "all-three", "no-conditions"}},
      {"fetch", {RiskLevel::Medium, std::nullopt}, {"session-only", "named", "no-conditions"}},
      {"shell", {RiskLevel::Critical, "exec"}, {"session-only", "risky", "no-conditions"}},
      {"read",
       {RiskLevel::Low, "network_outbound"},
       {"session-only", "outbound", "low", "no-conditions"}},
      // A level outside the enumeration has no name and meets no risk condition.
      {"odd", {static_cast<RiskLevel>(9), std::nullopt}, {"session-only", "no-conditions"}},
  };
  for (const Case& c : cases) {
    const ToolRules tool_rules(rules, c.tool, c.entry);
    EXPECT_EQ(tool_rules.tool(), c.tool);
    EXPECT_EQ(names(tool_rules), c.expected)
        << c.tool << " risk " << static_cast<int>(c.entry.risk);
  }
}

TEST(ToolRulesTest, CacheBuildsForRegisteredToolsAndForgetsOnClear) {
  const std::vector<PolicyRule> rules = load(kRules);
  ToolRegistry registry;
  registry.insert("fetch", {RiskLevel::Medium, std::nullopt});
  ToolRulesCache cache;
  // An unregistered tool gives nullptr, and it still does when asked again after fetch is built.
  EXPECT_EQ(cache.find("read", rules, registry), nullptr);
  const ToolRules* fetch = cache.find("fetch", rules, registry);
  ASSERT_NE(fetch, nullptr);
  EXPECT_EQ(names(*fetch), (std::vector<std::string>{"session-only", "named", "no-conditions"}));
  EXPECT_EQ(cache.find("read", rules, registry), nullptr);
  // The same address shows that the second lookup returns the stored selection rather than a
  // rebuilt one.
  EXPECT_EQ(cache.find("fetch", rules, registry), fetch);

  // Until cleared, the cache keeps what it built; the owner clears it when the registry changes.
  registry.insert("fetch", {RiskLevel::High, "network_outbound"});
  registry.insert("read", {RiskLevel::Low, std::nullopt});
  // After clear, fetch is rebuilt from its new entry (high, network_outbound), which adds outbound
  // and risky.
  cache.clear();
  ASSERT_NE(cache.find("fetch", rules, registry), nullptr);
  EXPECT_EQ(
      names(*cache.find("fetch", rules, registry)),
      (std::vector<std::string>{"session-only", "named", "outbound", "risky", "no-conditions"}));
  // The moved-to cache still answers, building read from the registry.
  ToolRulesCache moved = std::move(cache);
  ASSERT_NE(moved.find("read", rules, registry), nullptr);
  EXPECT_EQ(names(*moved.find("read", rules, registry)),
            (std::vector<std::string>{"session-only", "low", "no-conditions"}));
}

}  // namespace
}  // namespace mobrel
