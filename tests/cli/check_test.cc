/*
 * Tests the policy checker behind `mobrel check` and the command that runs it. A PolicyChecker
 * takes YAML policy texts one file at a time and returns Findings carrying file, optional
 * position, severity, code and message, which format_text renders as "file:line:column: message"
 * lines. One checker keeps the rules of every file it loaded, so later files are judged against
 * earlier ones and against the built-in rules, and check_against_tools then compares those rules
 * with declared tools. The CheckCommand fixture writes files to a per-test temporary directory and
 * calls run_check in-process, comparing exit status and captured standard output, in text or one
 * JSON object per line.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/check/edit_distance.h"
#include "cli/check/policy_checker.h"
#include "cli/commands.h"
#include "mobrel/policy/loader.h"

namespace mobrel::cli {
namespace {

// A finding reduced to what the tables compare: where, which kind, and a piece of the text
// that tells the cases apart.
struct Expected {
  // Positions are one-based: a misspelt top-level key on the first line of a document is expected
  // at 1, 1.
  std::uint64_t line;
  std::uint64_t column;
  std::string code;
  // Matched as a substring of the finding's message, so a fragment that tells two findings apart
  // is enough.
  std::string message_part;
  // Defaults to Warning, so table rows spell out a severity only for notes and errors.
  Severity severity = Severity::Warning;
};

// Builds a fresh checker on every call, so no rule from an earlier call counts as an earlier rule;
// the file is always named "p.yaml", which expect_findings asserts.
std::vector<Finding> check_one(std::string_view yaml, bool builtin_rules = true,
                               ApprovalFromUse approval_from = ApprovalFromUse::Unchecked) {
  PolicyChecker checker(builtin_rules, approval_from);
  return checker.check("p.yaml", yaml);
}

// Compares findings index by index, so each expected list must follow the checker's own order; in
// the tables that order is by position and, at one position, by code.
void expect_findings(const std::vector<Finding>& findings, const std::vector<Expected>& expected) {
  std::string all;
  // All findings are joined into text first, so a count mismatch prints every finding that was
  // actually produced.
  for (const Finding& finding : findings) all += format_text(finding) + "\n";
  ASSERT_EQ(findings.size(), expected.size()) << all;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(format_text(findings[i]));
    // Asserted before the position is dereferenced below; findings without a position, such as the
    // load error of an empty file, cannot be checked through this helper.
    ASSERT_TRUE(findings[i].position.has_value());
    EXPECT_EQ(findings[i].position->line, expected[i].line);
    EXPECT_EQ(findings[i].position->column, expected[i].column);
    EXPECT_EQ(findings[i].code, expected[i].code);
    EXPECT_NE(findings[i].message.find(expected[i].message_part), std::string::npos);
    EXPECT_EQ(findings[i].severity, expected[i].severity);
    EXPECT_EQ(findings[i].file, "p.yaml");
  }
}

// ---- load errors -------------------------------------------------------------------------

struct LoadErrorCase {
  // Name used as the generated test name, so it must be a unique identifier.
  std::string name;
  std::string yaml;
  // Left empty for errors the loader reports without a place, such as an empty file or a second
  // document.
  std::optional<YamlPosition> position;
  std::string message;
};

// Parameterized over LoadErrorCase; each case is one text that fails to load.
class CheckLoadError : public ::testing::TestWithParam<LoadErrorCase> {};

TEST_P(CheckLoadError, ReportsTheLoadersPositionAndMessage) {
  const LoadErrorCase& c = GetParam();
  // A text that does not load gives exactly one finding: no lint check runs on it.
  std::vector<Finding> findings = check_one(c.yaml);
  ASSERT_EQ(findings.size(), 1u);
  const Finding& finding = findings[0];
  EXPECT_EQ(finding.severity, Severity::Error);
  EXPECT_EQ(finding.code, "load-error");
  EXPECT_EQ(finding.message, c.message);
  ASSERT_EQ(finding.position.has_value(), c.position.has_value());
  if (c.position) {
    EXPECT_EQ(finding.position->line, c.position->line);
    EXPECT_EQ(finding.position->column, c.position->column);
    // The same position the library's error text names, where that text names one.
    const std::string text = std::get<LoadError>(parse_policy_yaml(c.yaml)).to_string();
    const std::string line = std::to_string(c.position->line);
    const std::string column = std::to_string(c.position->column);
    // A reader-level error, such as the invalid UTF-8 case, is allowed to carry text without this
    // line and column form.
    EXPECT_TRUE(text.find("line: " + line + ", column: " + column) != std::string::npos ||
                text.find("kind: READER") != std::string::npos)
        << text;
  }
  // rfind with start 0 can only match at offset 0, so this is a starts-with test; MissingField
  // must render as "p.yaml:2:5: policies[0]: missing field `name`", and the empty file as "p.yaml:
  // EOF while parsing a value".
  EXPECT_EQ(format_text(finding).rfind(c.position ? "p.yaml:" + std::to_string(c.position->line) +
                                                        ":" + std::to_string(c.position->column) +
                                                        ": " + c.message
                                                  : "p.yaml: " + c.message,
                                       0),
            0u);
}

// Columns count bytes: in WrongType, "        count: abc" puts abc at column 16 (eight spaces plus
// "count: "), and in the UTF-8 case the 0xff byte after `  - name: "` sits at column 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckLoadError,
    ::testing::Values(
        LoadErrorCase{"MissingField", "policies:\n  - when: {}\n    action: deny\n",
                      YamlPosition{2, 5}, "policies[0]: missing field `name`"},
        LoadErrorCase{"WrongType",
                      "policies:\n  - name: a\n    when: {}\n    action: deny\n"
                      "  - name: b\n    when:\n      calls_in_window:\n"
                      "        count: abc\n        window_minutes: 1\n"
                      "    action: deny\n",
                      YamlPosition{8, 16},
                      "policies[1].when.calls_in_window.count: invalid type: string \"abc\", "
                      "expected u32"},
        LoadErrorCase{"UnknownAction", "policies:\n  - name: a\n    when: {}\n    action: Deny\n",
                      YamlPosition{4, 13},
                      "policies[0].action: unknown variant `Deny`, expected one of `deny`, "
                      "`escalate`, `halt`"},
        LoadErrorCase{"SyntaxError", "policies: [\n", YamlPosition{2, 1},
                      "YAML syntax error: did not find expected node content (while parsing a "
                      "flow node at line 2, column 1)"},
        LoadErrorCase{"InvalidUtf8AtItsByteOffset", "policies:\n  - name: \"\xff\"\n",
                      YamlPosition{2, 12}, "YAML syntax error: invalid leading UTF-8 octet"},
        LoadErrorCase{"EmptyFileHasNoPosition", "", std::nullopt, "EOF while parsing a value"},
        LoadErrorCase{"SecondDocumentHasNoPosition",
                      "policies:\n  - name: a\n    when: {}\n    action: deny\n---\npolicies:\n",
                      std::nullopt,
                      "deserializing from YAML containing more than one document is not "
                      "supported"}),
    [](const auto& info) { return info.param.name; });

// ---- warnings ----------------------------------------------------------------------------

struct LintCase {
  // Also the generated test name, so it must be unique within its suite.
  std::string name;
  std::string yaml;
  // Expected findings in the checker's order; empty means the policy must pass without any
  // finding.
  std::vector<Expected> findings;
};

class CheckLint : public ::testing::TestWithParam<LintCase> {};

// Each case is loaded alone with the built-in rules on and approval_from unchecked.
TEST_P(CheckLint, FindsWhatTheRuleWillNotDo) {
  expect_findings(check_one(GetParam().yaml), GetParam().findings);
}

// The same, checked as an engine made with the option enforce_approval_from.
class CheckEnforcedApprovalFrom : public ::testing::TestWithParam<LintCase> {};

// Same check with ApprovalFromUse::Enforced, so approval_from counts as a condition the engine
// tests.
TEST_P(CheckEnforcedApprovalFrom, FindsWhatTheRuleWillNotDo) {
  expect_findings(check_one(GetParam().yaml, true, ApprovalFromUse::Enforced), GetParam().findings);
}

// Rule text helpers keep the table readable: one rule per string.
std::string rule(std::string_view name, std::string_view body, std::string_view action = "deny") {
  return "  - name: " + std::string(name) + "\n" + std::string(body) +
         "    action: " + std::string(action) + "\n";
}

std::string doc(std::initializer_list<std::string> rules) {
  std::string out = "policies:\n";
  for (const std::string& r : rules) out += r;
  return out;
}

// Positions follow from rule(): a rule's mapping starts at column 5 of its "- name" line, its name
// value at column 11 and keys inside a block 'when' at column 7; findings about a whole rule, such
// as unreachable-rule and no-condition, point at column 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckLint,
    ::testing::Values(
        LintCase{"CleanPolicyHasNoFinding",
                 doc({rule("no-shell", "    when: {tool: shell}\n"),
                      rule("mail",
                           "    when: {tool: send_mail}\n"
                           "    requires: {session_has_input_from: [user]}\n",
                           "escalate")}),
                 {}},
        LintCase{"ArgumentTestsThatMisleadTheirReader",
                 doc({rule("a",
                           "    when:\n"
                           "      tool: pay\n"
                           "      arguments:\n"
                           "        amount: {above: 900, below: 100}\n"
                           "        to: {domian_in: [x.com], domain_not_in: [x.com]}\n"
                           "        subject: {contains: invoice}\n")}),
                 {{5, 7, "argument-missing-fires", "leave argument 'subject' out"},
                  {5, 7, "impossible-argument-test",
                   "no number is above 900 and below 100: rule 'a' fires only on calls without "
                   "argument 'amount'"},
                  {5, 7, "unknown-argument-test", "did you mean 'domain_in'?"}}},
        LintCase{"ArgumentTestsOfNegativeListsAreQuiet",
                 doc({rule("a",
                           "    when:\n"
                           "      tool: mail\n"
                           "      arguments: {\"to[]\": {domain_not_in: [example.com]}}\n")}),
                 {}},
        LintCase{"MisspeltKeySuggestsTheNearest",
                 doc({rule("a", "    when:\n      tol: shell\n      tool: x\n")}),
                 {{4, 7, "unknown-key",
                   "'tol' is not a key of 'when' and is ignored; did you "
                   "mean 'tool'?"}}},
        LintCase{"KeyOfAnotherRecordSaysWhereItBelongs",
                 doc({rule("a", "    when: {tool: x}\n    traced_to: external\n")}),
                 {{4, 5, "unknown-key",
                   "'traced_to' is not a key of a rule and is ignored; it "
                   "belongs under 'when'"}}},
        LintCase{"UnknownKeysAtEveryLevel",
                 "polices: []\npolicies:\n"
                 "  - name: a\n    enabled: false\n    when:\n      tool: x\n"
                 "      calls_in_window: {count: 3, window_minutes: 1, minutes: 2}\n"
                 "    requires: {session_has_input_from: [user], aproval_from: bob}\n"
                 "    action: deny\n",
                 {{1, 1, "unknown-key", "did you mean 'policies'?"},
                  {4, 5, "unknown-key", "'enabled' is not a key of a rule and is ignored"},
                  {7, 54, "unknown-key", "'minutes' is not a key of a window count"},
                  {8, 48, "unknown-key", "did you mean 'approval_from'?"}}},
        LintCase{"MergeKeyIsIgnored",
                 "base: &base {tool: x}\npolicies:\n  - name: a\n    when:\n      <<: *base\n"
                 "      category: y\n    action: deny\n",
                 {{1, 1, "unknown-key", "'base' is not a key of the document"},
                  {5, 7, "unknown-key", "merge keys ('<<') are not supported"}}},
        LintCase{"RiskNameNoToolHas",
                 doc({rule("a", "    when: {risk: [low, High, severe]}\n")}),
                 {{3, 24, "unknown-risk",
                   "'High' is not a risk level: tools have low, medium, "
                   "high or critical, compared exactly, so this name "
                   "never matches; did you mean 'high'?"},
                  {3, 30, "unknown-risk", "'severe' is not a risk level"}}},
        LintCase{"TrustNameNoContentHas",
                 doc({rule("a",
                           "    when: {tool: x}\n"
                           "    requires: {session_has_input_from: [usr]}\n")}),
                 {{4, 41, "unknown-trust",
                   "'usr' is not a trust level: content has system, "
                   "operator, user, external or unknown, compared "
                   "exactly, so the session never holds input of this "
                   "name; did you mean 'user'?"}}},
        LintCase{"DuplicateNameInTheFile",
                 doc({rule("a", "    when: {tool: x}\n"), rule("a", "    when: {tool: y}\n")}),
                 {{5, 11, "duplicate-name", "already used by the earlier rule 'a' (line 2)"}}},
        LintCase{"DuplicateNameOfABuiltInRule",
                 doc({rule("mobrel.default.rate-limit", "    when: {tool: x}\n")}),
                 {{2, 11, "duplicate-name",
                   "already used by the built-in rule 'mobrel.default.rate-limit'"}}},
        LintCase{"NoConditionDecidesEveryCall",
                 doc({rule("stop", "    when:\n"), rule("later", "    when: {tool: x}\n")}),
                 {{2, 5, "no-condition", "rule 'stop' has no condition"},
                  {5, 5, "unreachable-rule",
                   "rule 'later' is never reached: the earlier rule 'stop' (line 2)"}}},
        LintCase{"EmptyTrustListIsNoCondition",
                 doc({rule("a", "    when: {}\n    requires: {session_has_input_from: []}\n")}),
                 {{2, 5, "no-condition", "rule 'a' has no condition"}}},
        // A tagged empty value reads as an empty list: it names no trust level at all.
        LintCase{"TaggedEmptyTrustListNamesNothing",
                 doc({rule("a", "    when: {}\n    requires: {session_has_input_from: !x }\n")}),
                 {{2, 5, "no-condition", "rule 'a' has no condition"}}},
        LintCase{"AgentIdIsIgnored",
                 doc({rule("a", "    when: {tool: x, agent_id: bot}\n")}),
                 {{3, 21, "unenforced-condition",
                   "'agent_id' is not checked: rule 'a' applies to calls from every agent"}}},
        LintCase{"AgentIdAloneAlsoMatchesEverything",
                 doc({rule("a", "    when: {agent_id: bot}\n")}),
                 {{2, 5, "no-condition", "rule 'a' has no condition"},
                  {3, 12, "unenforced-condition", "'agent_id' is not checked"}}},
        LintCase{"AgentFailuresNeverFire",
                 doc({rule("a",
                           "    when:\n      agent_failures_in_window: {count: 1, "
                           "window_minutes: 5}\n")}),
                 {{4, 7, "unenforced-condition",
                   "'agent_failures_in_window' is never enforced: no agent failures are "
                   "recorded, so the condition never holds and rule 'a' never fires"}}},
        LintCase{"ApprovalFromAloneNeverFires",
                 doc({rule("a", "    when: {tool: x}\n    requires: {approval_from: bob}\n")}),
                 {{4, 16, "approval-from-option",
                   "'approval_from' takes effect only in engines made with the option "
                   "enforce_approval_from (mobrel check --enforce-approval-from checks as one): "
                   "there rule 'a' fires unless an approval of a trust level it names covers "
                   "the call",
                   Severity::Note},
                  {4, 16, "unenforced-condition",
                   "'approval_from' is not checked, and a 'requires' without "
                   "'session_has_input_from' never holds: rule 'a' never fires"}}},
        LintCase{"ApprovalFromBesideTrustIsNotChecked",
                 doc({rule("a",
                           "    when: {tool: x}\n    requires: {approval_from: bob, "
                           "session_has_input_from: [user]}\n")}),
                 {{4, 16, "approval-from-option", "takes effect only", Severity::Note},
                  {4, 16, "unenforced-condition",
                   "'approval_from' is not checked: rule 'a' fires on its other conditions "
                   "alone"}}},
        LintCase{"EmptyRequiresNeverFires",
                 doc({rule("a", "    when: {tool: x}\n    requires: {}\n")}),
                 {{4, 5, "unenforced-condition",
                   "a 'requires' without 'session_has_input_from' never holds: rule 'a' never "
                   "fires"}}},
        LintCase{"ShadowedByAnEarlierRuleWithFewerConditions",
                 doc({rule("wide", "    when: {tool: x}\n", "escalate"),
                      rule("narrow", "    when: {tool: x, category: files}\n", "escalate")}),
                 {{5, 5, "unreachable-rule",
                   "rule 'narrow' is never reached: the earlier rule 'wide' (line 2) matches "
                   "every call it matches and decides first"}}},
        // A call the escalate rule stops can be approved; judged again, the deny decides it.
        LintCase{"ADenyAfterAnEscalationDecidesApprovedCalls",
                 doc({rule("wide", "    when: {tool: x}\n", "escalate"),
                      rule("narrow", "    when: {tool: x, category: files}\n"),
                      rule("narrow-halt", "    when: {tool: x, category: files}\n", "halt")}),
                 {{8, 5, "unreachable-rule",
                   "rule 'narrow-halt' is never reached: the earlier rule 'narrow' (line 5)"}}},
        LintCase{
            "ShadowedByABuiltInRule",
            doc({rule("taint", "    when: {traced_to: injected, tool: x}\n", "escalate")}),
            {{2, 5, "unreachable-rule", "the built-in rule 'mobrel.default.tainted-data-block'"}}},
        LintCase{
            "ShadowedThroughRiskListsWindowsAndTrust",
            doc({rule("risky",
                      "    when: {risk: [high, critical]}\n"
                      "    requires: {session_has_input_from: [user]}\n"),
                 rule("critical",
                      "    when: {risk: critical}\n"
                      "    requires: {session_has_input_from: [user, operator]}\n"),
                 rule("burst", "    when: {calls_in_window: {count: 5, window_minutes: 10}}\n"),
                 rule("burst-shell",
                      "    when:\n      tool: shell\n"
                      "      calls_in_window: {count: 9, window_minutes: 2}\n")}),
            // `risky` covers `critical` too, but the built-in rule comes first.
            {{6, 5, "unreachable-rule", "the built-in rule 'mobrel.default.high-risk-gating'"},
             {13, 5, "unreachable-rule", "the earlier rule 'burst' (line 10)"}}},
        LintCase{
            "NotShadowedWhenTheEarlierRuleAsksForMore",
            doc({rule("narrow", "    when: {tool: x, category: files}\n"),
                 rule("wide", "    when: {tool: x}\n"), rule("few", "    when: {risk: [high]}\n"),
                 rule("more", "    when: {risk: [high, low]}\n"),
                 rule("short", "    when: {calls_in_window: {count: 5, window_minutes: 1}}\n"),
                 rule("long", "    when: {calls_in_window: {count: 5, window_minutes: 9}}\n"),
                 rule("needs-user",
                      "    when: {tool: y}\n"
                      "    requires: {session_has_input_from: [user]}\n"),
                 rule("plain-y", "    when: {tool: y, category: c}\n")}),
            {}},
        LintCase{"RulesThatNeverFireShadowNothing",
                 doc({rule("never", "    when: {tool: x}\n    requires: {}\n"),
                      rule("x", "    when: {tool: x}\n")}),
                 {{4, 5, "unenforced-condition", "rule 'never' never fires"}}},
        LintCase{"ParamsAreNeverTested",
                 doc({rule("mail-only-to-us",
                           "    when: {tool: send_mail}\n"
                           "    params: {to: a@example.com}\n"),
                      rule("any-tool", "    when: {category: mail}\n    params: [1]\n")}),
                 {{4, 5, "params-not-tested", "fires on every call of tool 'send_mail'"},
                  {8, 5, "params-not-tested", "fires on every call it matches"}}},
        LintCase{"AliasedNodeIsReportedOnce",
                 "policies:\n  - &r\n    name: a\n    when: {tool: x, tol: y}\n    action: deny\n"
                 "  - *r\n",
                 // The second rule is the first one's node: found at the anchored node, once.
                 {{2, 5, "unreachable-rule",
                   "rule 'a' is never reached: the earlier rule 'a' "
                   "(line 2)"},
                  {3, 11, "duplicate-name",
                   "rule name 'a' is already used by the earlier rule "
                   "'a' (line 2)"},
                  {4, 21, "unknown-key", "did you mean 'tool'?"}}}),
    [](const auto& info) { return info.param.name; });

// With the built-in rules off, a file rule may reuse a built-in name and is not covered by the
// built-in tainted-data-block rule; with them on, the same text gives two findings, matching one
// duplicate name and one shadowing as in the table cases above.
TEST(CheckLint, WithoutBuiltInRulesTheirNamesAndCoverageDoNotCount) {
  const std::string yaml = doc(
      {rule("mobrel.default.tainted-data-block", "    when: {traced_to: injected, tool: x}\n")});
  expect_findings(check_one(yaml, /*builtin_rules=*/false), {});
  EXPECT_EQ(check_one(yaml).size(), 2u);
}

// A single checker across three files: the rules of each loaded file stay in it and count as
// earlier rules for the files checked after.
TEST(CheckLint, FilesAreCheckedAsOneEngineHoldsThem) {
  PolicyChecker checker;
  // A clean file yields no finding but still adds rule x for the files that follow.
  EXPECT_TRUE(checker.check("a.yaml", doc({rule("x", "    when: {tool: x}\n")})).empty());
  // A file that does not load adds no rule for the files after it.
  EXPECT_EQ(checker.check("bad.yaml", doc({rule("y", "    when: {tool: y}\n"), "  - x\n"}))[0].code,
            "load-error");
  // Rules of b.yaml repeat names x and y, and add a category, so only the one already held from
  // a.yaml is both duplicate and covered.
  std::vector<Finding> later =
      checker.check("b.yaml", doc({rule("x", "    when: {tool: x, category: c}\n"),
                                   rule("y", "    when: {tool: y, category: c}\n")}));
  // The rule at line 2 is both a repeated name and covered by a.yaml's rule; b.yaml's `y`
  // is neither, since the rule `y` of bad.yaml was never added.
  ASSERT_EQ(later.size(), 2u);
  // Both findings sit on b.yaml's second line; the rule-level finding at column 5 comes before the
  // name finding at column 11.
  EXPECT_EQ(later[0].code, "unreachable-rule");
  // A rule from another file is referenced as file:line rather than the "line N" used within one
  // file.
  EXPECT_NE(later[0].message.find("the earlier rule 'x' (a.yaml:2)"), std::string::npos);
  EXPECT_EQ(later[1].code, "duplicate-name");
  EXPECT_NE(later[1].message.find("the earlier rule 'x' (a.yaml:2)"), std::string::npos);
}

// ---- with a tools file ------------------------------------------------------------------

ToolDeclarations tools_from(std::string_view yaml) {
  // parse_tool_config yields either an error string or the declarations.
  auto parsed = parse_tool_config(yaml);
  // A parse error fails the test but does not stop it: the case then runs against an empty set of
  // tools.
  if (const std::string* error = std::get_if<std::string>(&parsed)) ADD_FAILURE() << *error;
  return std::get_if<ToolDeclarations>(&parsed) ? std::get<ToolDeclarations>(parsed)
                                                : ToolDeclarations{};
}

// Loads each policy, discards the findings of check itself and compares only what
// check_against_tools adds for the declared tools.
TEST(CheckTools, RulesThatCanNeverDecideForTheDeclaredTools) {
  const ToolDeclarations tools = tools_from(
      "tools:\n"
      "  send_email: {category: network_outbound, risk: high, output: external}\n"
      "  read_file: {risk: low}\n");
  struct Case {
    std::string name;
    std::string yaml;
    bool builtin_rules;
    std::vector<Expected> findings;  // those of check_against_tools alone
  };
  // In the risk case, send_email is declared high, so no-high matches every call of it and mail at
  // 5,5 never decides; read_file is declared low, so files is left alone.
  const std::vector<Case> cases = {
      // The built-in containment rule refuses every call of an outbound tool after external
      // content, so an escalate rule on the same calls is never reached.
      {"escalate shadowed by the containment rule",
       doc({rule("review", "    when: {tool: send_email, traced_to: external}\n", "escalate")}),
       true,
       {{2, 5, "shadowed-for-tool",
         "the built-in rule 'mobrel.default.external-trace-containment' matches every such "
         "call this rule matches and decides first, so the call is refused instead of held"}}},
      {"without the built-in rules it decides",
       doc({rule("review", "    when: {tool: send_email, traced_to: external}\n", "escalate")}),
       false,
       {}},
      {"an earlier loaded rule on the declared risk",
       doc({rule("no-high", "    when: {risk: high}\n"),
            rule("mail", "    when: {tool: send_email}\n"),
            rule("files", "    when: {tool: read_file}\n")}),
       false,
       {{5, 5, "shadowed-for-tool", "the earlier rule 'no-high' (p.yaml:2)"}}},
      {"a tool the file does not declare is left to the server's listing",
       doc({rule("review", "    when: {tool: fetch, traced_to: external}\n", "escalate")}),
       true,
       {}},
      {"category or risk that excludes the declared tool",
       doc({rule("wrong-category", "    when: {tool: send_email, category: files}\n"),
            rule("wrong-risk", "    when: {tool: read_file, risk: [high, critical]}\n"),
            rule("no-such-category", "    when: {category: payments}\n"),
            rule("right", "    when: {tool: read_file, risk: low, traced_to: external}\n")}),
       false,
       {{2, 5, "no-declared-tool", "names tool 'send_email'"},
        {5, 5, "no-declared-tool", "names tool 'read_file'"},
        {8, 5, "no-declared-tool", "category 'payments'"}}},
  };
  // A new checker per case, since rules from an earlier case would otherwise count as earlier
  // rules.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PolicyChecker checker(c.builtin_rules);
    checker.check("p.yaml", c.yaml);
    expect_findings(checker.check_against_tools(tools), c.findings);
  }
}

// looks_like_tools_file decides whether a text is treated as a tools file; a policy document is
// not, even when a value in it reads "tools".
TEST(CheckTools, ToolsFileOnItsOwn) {
  struct Case {
    std::string name;
    std::string yaml;
    std::vector<std::string> codes;
    bool is_tools_file;
  };
  // The two warnings report a file in which no tool is declared outbound or no tool declares
  // external output; a bad setting gives only tools-error, without those warnings.
  const std::vector<Case> cases = {
      {"outbound and external",
       "tools:\n  send: {category: network_outbound, output: external}\n",
       {},
       true},
      {"nothing outbound",
       "tools:\n  fetch: {output: external}\n",
       {"tools-nothing-outbound"},
       true},
      {"nothing external",
       "tools:\n  send: {category: network_outbound}\n",
       {"tools-nothing-external"},
       true},
      {"neither",
       "# comment\ntools:\n  read_file: {risk: low}\n",
       {"tools-nothing-outbound", "tools-nothing-external"},
       true},
      {"a bad setting", "tools:\n  send: {categry: network_outbound}\n", {"tools-error"}, true},
      {"a policy document", "policies:\n  - name: a\n    when: {tool: tools}\n", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Texts that are not tools files are only classified, never passed to check_tools_file.
    EXPECT_EQ(looks_like_tools_file(c.yaml), c.is_tools_file);
    if (!c.is_tools_file) continue;
    ToolDeclarations tools;
    std::vector<std::string> codes;
    for (const Finding& finding : check_tools_file("t.yaml", c.yaml, &tools)) {
      codes.push_back(finding.code);
      // tools-error is the one code reported as an error; the other codes here are warnings.
      EXPECT_EQ(finding.severity,
                finding.code == "tools-error" ? Severity::Error : Severity::Warning);
      EXPECT_EQ(finding.file, "t.yaml");
    }
    EXPECT_EQ(codes, c.codes);
  }
  ToolDeclarations tools;
  // The error message names the line of the offending setting and the setting itself.
  const std::vector<Finding> bad =
      check_tools_file("t.yaml", "tools:\n  send: {categry: x}\n", &tools);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_NE(bad[0].message.find("line 2: unknown tool setting 'categry'"), std::string::npos)
      << bad[0].message;
}

// Every key the checks treat as known is one the loader reads: writing it twice in its
// mapping fails the load with the loader's duplicate-field message.
TEST(CheckLint, KnownKeysAreTheLoadersFields) {
  // before loads with the key once; after repeats the key with the same indentation and is
  // appended at the end, so it lands in the same mapping.
  struct Place {
    std::string_view key;
    std::string before;
    std::string after;
  };
  // Putting action before when lets a repeated when-level or requires-level key be appended at the
  // end of the text and still fall inside that mapping.
  const std::string head = "policies:\n  - name: a\n    action: deny\n";
  const std::vector<Place> places = {
      {"policies", "policies: []\n", "policies: []\n"},
      {"description", head + "    when: {}\n    description: d\n", "    description: d\n"},
      {"severity", head + "    when: {}\n    severity: s\n", "    severity: s\n"},
      {"message", head + "    when: {}\n    message: m\n", "    message: m\n"},
      {"params", head + "    when: {}\n    params: 1\n", "    params: 1\n"},
      {"requires", head + "    when: {}\n    requires: {}\n", "    requires: {}\n"},
      {"tool", head + "    when:\n      tool: t\n", "      tool: t\n"},
      {"category", head + "    when:\n      category: t\n", "      category: t\n"},
      {"traced_to", head + "    when:\n      traced_to: t\n", "      traced_to: t\n"},
      {"risk", head + "    when:\n      risk: t\n", "      risk: t\n"},
      {"agent_id", head + "    when:\n      agent_id: t\n", "      agent_id: t\n"},
      {"calls_in_window",
       head + "    when:\n      calls_in_window: {count: 1, window_minutes: 1}\n",
       "      calls_in_window: {count: 1, window_minutes: 1}\n"},
      {"agent_failures_in_window",
       head + "    when:\n      agent_failures_in_window: {count: 1, window_minutes: 1}\n",
       "      agent_failures_in_window: {count: 1, window_minutes: 1}\n"},
      {"session_has_input_from",
       head + "    when: {}\n    requires:\n      session_has_input_from: []\n",
       "      session_has_input_from: []\n"},
      {"approval_from", head + "    when: {}\n    requires:\n      approval_from: b\n",
       "      approval_from: b\n"},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.key);
    // With the key once, findings such as no-condition may appear, but none may call the key
    // unknown.
    const std::vector<Finding> once = check_one(place.before);
    for (const Finding& finding : once) EXPECT_NE(finding.code, "unknown-key") << finding.message;
    // With the key twice the text must fail to load, leaving exactly one finding that carries the
    // loader's duplicate-field message.
    const std::vector<Finding> twice = check_one(place.before + place.after);
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_NE(twice[0].message.find("duplicate field `" + std::string(place.key) + "`"),
              std::string::npos)
        << twice[0].message;
  }
}

// ---- the command -------------------------------------------------------------------------

class CheckCommand : public ::testing::Test {
 protected:
  // The directory name combines the run's random seed with the test's name, so tests of this
  // fixture write to separate directories.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("mobrel_check_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  // Removes the directory and every file written into it.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Binary mode writes the text byte for byte; the temporary stream is closed at the end of the
  // statement, so the file is complete before the path is returned.
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Runs `mobrel check` in-process; its standard output goes to `out`.
  int run(std::vector<std::string> args, std::string& out) {
    // The views point into args, which lives until run returns, so they stay valid for the whole
    // call.
    std::vector<std::string_view> views(args.begin(), args.end());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Standard error is captured as well and then thrown away, so only standard output is compared
    // and error text does not reach the test log.
    const int status = run_check(views);
    out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    return status;
  }

  // Set in SetUp; every written file and every missing path in the tests is placed inside it.
  std::filesystem::path dir_;
};

// These cases reuse LintCase but run with approval_from enforced; several expectations invert
// those of CheckLint for the same keys.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckEnforcedApprovalFrom,
    ::testing::Values(
        // Alone it fires (no 'requires never holds'), and it is a condition (no
        // 'no-condition'): an approval can make it fail.
        LintCase{"ApprovalFromAloneIsACondition",
                 doc({rule("a", "    when: {}\n    requires: {approval_from: [operator]}\n",
                           "escalate")}),
                 {}},
        LintCase{"TrustListBesideItIsNotChecked",
                 doc({rule("a",
                           "    when: {tool: x}\n    requires: {approval_from: operator, "
                           "session_has_input_from: [user]}\n",
                           "escalate")}),
                 {{4, 41, "unenforced-condition",
                   "'session_has_input_from' is not checked beside an enforced 'approval_from': "
                   "rule 'a' fires unless an approval covers the call, whatever the session "
                   "holds"}}},
        LintCase{"NamingNoApproverLiftsNothing",
                 doc({rule("a", "    when: {tool: x}\n    requires: {approval_from: [system]}\n",
                           "escalate")}),
                 {{4, 16, "approval-from-lifts-nothing",
                   "'approval_from' names neither user nor operator, the only trust levels that "
                   "approve: no approval lifts rule 'a', which fires on its other conditions "
                   "alone"}}},
        LintCase{"OnADenyRuleItIsNeverMet",
                 doc({rule("a", "    when: {tool: x}\n    requires: {approval_from: operator}\n")}),
                 {{4, 16, "approval-from-lifts-nothing",
                   "no approval lifts a deny rule: 'approval_from' is never met and rule 'a' "
                   "fires on its other conditions alone"}}},
        // An escalation no approval lifts keeps a later deny from ever deciding; one that an
        // operator's approval lifts does not.
        LintCase{
            "ReachDependsOnWhoMayApprove",
            doc({rule("ask-system", "    when: {tool: x}\n    requires: {approval_from: system}\n",
                      "escalate"),
                 rule("deny-x", "    when: {tool: x}\n"),
                 rule("ask-ops", "    when: {tool: y}\n    requires: {approval_from: operator}\n",
                      "escalate"),
                 rule("deny-y", "    when: {tool: y}\n")}),
            {{4, 16, "approval-from-lifts-nothing", "rule 'ask-system'"},
             {6, 5, "unreachable-rule",
              "rule 'deny-x' is never reached: the earlier rule 'ask-system' (line 2)"}}}),
    [](const auto& info) { return info.param.name; });

// The same file is checked three ways: unchecked with --strict, unchecked with JSON output, and
// enforced.
TEST_F(CheckCommand, NotesNeverFailARun) {
  const std::string noted =
      write("noted.yaml", doc({rule("a",
                                    "    when: {tool: x}\n    requires: {approval_from: operator, "
                                    "session_has_input_from: [user]}\n",
                                    "escalate")}));
  std::string out;
  // Unchecked: the warning that the key is not checked, and the note on the option.
  EXPECT_EQ(run({"--strict", noted}, out), 1);
  EXPECT_NE(out.find(":4:16: note: 'approval_from' takes effect only"), std::string::npos) << out;
  // Without --strict the same warning leaves the status at 0; the note shows in JSON with its own
  // severity.
  EXPECT_EQ(run({"--format", "json", noted}, out), 0);
  EXPECT_NE(out.find(R"("code":"approval-from-option")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("severity":"note")"), std::string::npos) << out;
  // Enforced: a warning about the trust list, no note.
  EXPECT_EQ(run({"--enforce-approval-from", noted}, out), 0);
  EXPECT_EQ(out.find("note:"), std::string::npos) << out;
  EXPECT_NE(out.find("'session_has_input_from' is not checked beside"), std::string::npos) << out;
  // Only a note: --strict passes.
  const std::string only_note =
      write("only-note.yaml",
            doc({rule("b", "    when: {tool: x}\n    requires: {approval_from: operator}\n",
                      "escalate")}));
  // With enforcement on, an escalate rule with approval_from alone gives no finding at all, as in
  // ApprovalFromAloneIsACondition, so even --strict passes with empty output.
  EXPECT_EQ(run({"--strict", "--enforce-approval-from", only_note}, out), 0);
  EXPECT_EQ(out, "");
}

// Status 0 means no error and, under --strict, no warning; 1 means a load error or a warning under
// --strict; 2 means the run itself could not proceed.
TEST_F(CheckCommand, ExitStatusFollowsErrorsAndStrictWarnings) {
  const std::string clean = write("clean.yaml", doc({rule("a", "    when: {tool: x}\n")}));
  const std::string warned = write("warned.yaml", doc({rule("b", "    when: {tol: x}\n")}));
  const std::string broken = write("broken.yaml", "policies: [\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::size_t lines;
  };
  // A missing file prints one line to standard output; usage errors, such as no files, an unknown
  // format or an unknown option, print nothing there.
  const std::vector<Case> cases = {
      {{clean}, 0, 0},
      {{"--strict", clean}, 0, 0},
      {{warned}, 0, 2},  // the unknown key and, with `when` then empty, no condition
      {{"--strict", warned}, 1, 2},
      {{broken}, 1, 1},
      {{clean, broken, warned}, 1, 3},
      {{(dir_ / "missing.yaml").string()}, 2, 1},
      {{}, 2, 0},
      {{"--format", "xml", clean}, 2, 0},
      {{"--bogus", clean}, 2, 0},
  };
  // Each case runs with a fresh output string and is traced by its arguments.
  for (const Case& c : cases) {
    std::string out;
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(run(c.args, out), c.status);
    // Counts newline characters, so each finding must end in exactly one newline.
    EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')), c.lines) << out;
  }
}

// Tools files are recognized among plain arguments as well as given through --tools, and in both
// ways the policy files are checked against the tools they declare.
TEST_F(CheckCommand, ToolsFilesAreCheckedAsSuchAndAgainstThePolicies) {
  const std::string tools =
      write("tools.yaml", "tools:\n  send_email: {category: network_outbound, output: external}\n");
  const std::string nothing = write("plain-tools.yaml", "tools:\n  read_file: {risk: low}\n");
  const std::string broken = write("broken-tools.yaml", "tools:\n  x: {colour: red}\n");
  const std::string review = write(
      "review.yaml",
      doc({rule("review", "    when: {tool: send_email, traced_to: external}\n", "escalate")}));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> parts;  // one per output line, in order
  };
  // Among these cases the policy file is judged against the declared tools whether --tools is used
  // or the tools file follows it as a plain argument; --no-builtin-rules removes the containment
  // warning, and a missing or valueless --tools ends with status 2.
  const std::vector<Case> cases = {
      {{tools}, 0, {}},
      {{review}, 0, {}},
      {{nothing}, 0, {"tools-nothing-outbound", "tools-nothing-external"}},
      {{"--strict", nothing}, 1, {"no tool is declared 'category", "no tool is declared 'output"}},
      {{broken}, 1, {"broken-tools.yaml: not a tools file: line 2: unknown tool setting 'colour'"}},
      {{"--tools", tools, review}, 0, {"review.yaml:2:5: warning: rule 'review' never decides"}},
      {{review, tools}, 0, {"mobrel.default.external-trace-containment"}},
      {{"--no-builtin-rules", "--tools", tools, review}, 0, {}},
      {{"--tools", (dir_ / "missing.yaml").string(), review}, 2, {"cannot read the file"}},
      {{"--tools"}, 2, {}},
  };
  for (const Case& c : cases) {
    std::string out;
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Warnings name their code in JSON output; the text names it by its message.
    std::vector<std::string> args = c.args;
    // Only cases whose first expected part begins "tools-nothing" switch to JSON, so the strict
    // case of the same file is matched by message text instead.
    const bool by_code = !c.parts.empty() && c.parts[0].starts_with("tools-nothing");
    if (by_code) args.insert(args.begin(), {"--format", "json"});
    EXPECT_EQ(run(args, out), c.status);
    std::istringstream lines(out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    // Exactly one output line per expected part, each matched as a substring in order.
    ASSERT_EQ(got.size(), c.parts.size()) << out;
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_NE(got[i].find(c.parts[i]), std::string::npos) << got[i];
  }
}

// The load error of the empty file gives status 1 even without --strict.
TEST_F(CheckCommand, JsonLinesCarryEveryMember) {
  const std::string warned = write("w.yaml", doc({rule("a", "    when: {tool: x, tol: y}\n")}));
  const std::string empty = write("e.yaml", "");
  std::string out;
  EXPECT_EQ(run({"--format", "json", warned, empty}, out), 1);
  std::istringstream lines(out);
  std::vector<boost::json::object> objects;
  for (std::string line; std::getline(lines, line);)
    objects.push_back(boost::json::parse(line).as_object());
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0]["file"], warned.c_str());
  // In "    when: {tool: x, tol: y}" the key tol starts at column 21: eleven characters up to the
  // brace plus nine for "tool: x, ".
  EXPECT_EQ(objects[0]["line"], 3);
  EXPECT_EQ(objects[0]["column"], 21);
  EXPECT_EQ(objects[0]["severity"], "warning");
  EXPECT_EQ(objects[0]["code"], "unknown-key");
  EXPECT_EQ(objects[0]["message"],
            "'tol' is not a key of 'when' and is ignored; did you mean 'tool'?");
  // The file member holds the path exactly as it was passed on the command line.
  EXPECT_EQ(objects[1]["file"], empty.c_str());
  // A finding without a position writes null line and column rather than leaving those members
  // out.
  EXPECT_TRUE(objects[1]["line"].is_null());
  EXPECT_TRUE(objects[1]["column"].is_null());
  EXPECT_EQ(objects[1]["severity"], "error");
  EXPECT_EQ(objects[1]["code"], "load-error");
}

// edit_distance counts insertions, deletions and substitutions: kitten to sitting is two
// substitutions and one insertion, three edits.
TEST(EditDistance, CountsEditsAndSuggestsOnlyCloseWords) {
  EXPECT_EQ(edit_distance("", ""), 0u);
  EXPECT_EQ(edit_distance("tol", "tool"), 1u);
  EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
  EXPECT_EQ(edit_distance("abc", ""), 3u);
  const std::vector<std::string_view> keys = {"tool", "category", "traced_to", "risk"};
  EXPECT_EQ(nearest("tol", keys), std::optional<std::string_view>("tool"));
  // traced-to differs from traced_to by a single substitution.
  EXPECT_EQ(nearest("traced-to", keys), std::optional<std::string_view>("traced_to"));
  EXPECT_EQ(nearest("rsk", keys), std::optional<std::string_view>("risk"));
  // nearest returns a key only when one is close enough; enabled is near none of these keys.
  EXPECT_EQ(nearest("enabled", keys), std::nullopt);
  EXPECT_EQ(nearest("to", keys), std::nullopt);  // two edits of a two-letter word
}

}  // namespace
}  // namespace mobrel::cli
