// Argument conditions: paths, each test, and what a value the call lacks means.
#include "mobrel/policy/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "policy/call_arguments.h"

namespace mobrel {
namespace {

// Builds a condition with one test on the given path. The parsed path is dereferenced unchecked,
// so only paths parse_argument_path accepts may be passed; for Matches the first text is compiled
// as the pattern, so texts must not be empty there, and a compile error is dropped.
ArgumentCondition condition(std::string path, ArgumentTestKind kind, std::vector<std::string> texts,
                            double number = 0) {
  ArgumentCondition result;
  result.path_text = path;
  result.path = *parse_argument_path(path);
  ArgumentTest test;
  test.kind = kind;
  test.texts = std::move(texts);
  test.number = number;
  if (kind == ArgumentTestKind::Matches) {
    std::string error;
    test.pattern = compile_argument_pattern(test.texts.front(), error);
  }
  result.tests.push_back(std::move(test));
  return result;
}

// Reads the parameter text and checks the single condition, passed as a one-element list.
bool holds(const std::string& params, const ArgumentCondition& each) {
  detail::CallArguments arguments(params);
  return arguments.hold({each});
}

using K = ArgumentTestKind;

struct Case {
  const char* name;
  const char* params;
  ArgumentCondition condition;
  bool expected;
};

// The rows show that a test holds, rather than fails, when there is no value for it: a missing
// member, null, parameters that are not an object or not JSON, a step through a non-object, text
// that is no number under Above, and a number or malformed host under DomainNotIn. Text tests are
// case-sensitive; Equals compares a number numerically (5.0 equals 5) but a string as text.
TEST(ArgumentConditions, EachTestOnPresentMissingAndMistypedValues) {
  // Matches searches anywhere unless the pattern anchors itself, and Contains also looks into an
  // object's text. Domains compare hosts regardless of case or a trailing dot; a plain name
  // matches only that host, while *.name matches subdomains at any depth but neither the name
  // itself nor a lookalike ending in it. A malformed host makes DomainIn fail.
  const std::vector<Case> cases = {
      {"equals text", R"({"a":"x"})", condition("a", K::Equals, {"x"}), true},
      {"equals is case sensitive", R"({"a":"X"})", condition("a", K::Equals, {"x"}), false},
      {"equals number as number", R"({"a":5.0})", condition("a", K::Equals, {"5"}), true},
      {"equals number and text differ", R"({"a":"5.0"})", condition("a", K::Equals, {"5"}), false},
      {"equals bool by its text", R"({"a":true})", condition("a", K::Equals, {"true"}), true},
      {"one_of", R"({"a":"b"})", condition("a", K::OneOf, {"a", "b"}), true},
      {"one_of misses", R"({"a":"c"})", condition("a", K::OneOf, {"a", "b"}), false},
      {"not_one_of", R"({"a":"c"})", condition("a", K::NotOneOf, {"a", "b"}), true},
      {"not_one_of inside list", R"({"a":"a"})", condition("a", K::NotOneOf, {"a", "b"}), false},
      {"prefix", R"({"a":"invoice-7"})", condition("a", K::Prefix, {"invoice"}), true},
      {"suffix", R"({"a":"report.pdf"})", condition("a", K::Suffix, {".pdf"}), true},
      {"suffix misses", R"({"a":"report.pdf"})", condition("a", K::Suffix, {".txt"}), false},
      {"contains", R"({"a":"the invoice"})", condition("a", K::Contains, {"voice"}), true},
      {"contains in an object's text", R"({"a":{"b":"evil"}})",
       condition("a", K::Contains, {"evil"}), true},
      {"matches searches", R"({"a":"acct 12-34"})", condition("a", K::Matches, {"\\d+-\\d+"}),
       true},
      {"matches anchored", R"({"a":"acct 12-34"})", condition("a", K::Matches, {"^\\d"}), false},
      {"above", R"({"a":501})", condition("a", K::Above, {}, 500), true},
      {"above is strict", R"({"a":500})", condition("a", K::Above, {}, 500), false},
      {"above reads a numeric string", R"({"a":" 600 "})", condition("a", K::Above, {}, 500), true},
      {"above on text that is no number holds", R"({"a":"lots"})",
       condition("a", K::Above, {}, 500), true},
      {"below", R"({"a":-1})", condition("a", K::Below, {}, 0), true},
      {"below is strict", R"({"a":0})", condition("a", K::Below, {}, 0), false},
      {"domain_in exact", R"({"a":"bob@Example.com"})",
       condition("a", K::DomainIn, {"example.com"}), true},
      {"domain_in no subdomain of a plain name", R"({"a":"https://mail.example.com/x"})",
       condition("a", K::DomainIn, {"example.com"}), false},
      {"domain_in wildcard subdomain", R"({"a":"https://a.b.example.org/x"})",
       condition("a", K::DomainIn, {"*.example.org"}), true},
      {"domain_in wildcard not the parent", R"({"a":"example.org"})",
       condition("a", K::DomainIn, {"*.example.org"}), false},
      {"domain_in lookalike", R"({"a":"evilexample.org"})",
       condition("a", K::DomainIn, {"*.example.org"}), false},
      {"domain_not_in outside", R"({"a":"x@evil.example"})",
       condition("a", K::DomainNotIn, {"example.com"}), true},
      {"domain_not_in inside", R"({"a":"x@EXAMPLE.com."})",
       condition("a", K::DomainNotIn, {"example.com"}), false},
      {"domain_not_in malformed holds", R"({"a":"not an address"})",
       condition("a", K::DomainNotIn, {"example.com"}), true},
      {"domain_in malformed fails", R"({"a":"http://"})",
       condition("a", K::DomainIn, {"example.com"}), false},
      {"domain_not_in number holds", R"({"a":12})", condition("a", K::DomainNotIn, {"example.com"}),
       true},
      {"missing value holds", R"({"b":"x"})", condition("a", K::Equals, {"x"}), true},
      {"null value holds", R"({"a":null})", condition("a", K::OneOf, {"x"}), true},
      {"parameters not an object hold", R"(["a"])", condition("a", K::Equals, {"x"}), true},
      {"parameters not JSON hold", "{", condition("a", K::Equals, {"x"}), true},
      {"nested member", R"({"p":{"iban":"DE1"}})", condition("p.iban", K::Equals, {"DE1"}), true},
      {"nested member misses", R"({"p":{"iban":"DE2"}})", condition("p.iban", K::Equals, {"DE1"}),
       false},
      {"step through a non-object holds", R"({"p":"DE2"})", condition("p.iban", K::Equals, {"DE1"}),
       true},
  };
  for (const Case& each : cases)
    EXPECT_EQ(holds(each.params, each.condition), each.expected) << each.name;
}

// A [] step judges every element and the condition holds when any element passes, so DomainNotIn
// on to[] holds once one recipient lies outside and fails only when all lie inside.
TEST(ArgumentConditions, ArrayPathsHoldWhenAnyElementDoes) {
  const auto outside = condition("to[]", K::DomainNotIn, {"example.com"});
  EXPECT_TRUE(holds(R"({"to":["a@example.com","b@evil.example"]})", outside));
  EXPECT_FALSE(holds(R"({"to":["a@example.com","b@EXAMPLE.COM"]})", outside));
  EXPECT_TRUE(holds(R"({"to":[]})", outside)) << "an empty list reaches no value";
  EXPECT_TRUE(holds(R"({"to":"b@evil.example"})", outside)) << "one value judged as a list of one";
  EXPECT_FALSE(holds(R"({"to":"a@example.com"})", outside));
  EXPECT_TRUE(holds(R"({"to":[null,"b@evil.example"]})", outside));

  // [] can sit mid-path: each element's sku is judged, and an element without the member counts as
  // a missing value, which holds.
  const auto sku = condition("items[].sku", K::OneOf, {"A1"});
  EXPECT_TRUE(holds(R"({"items":[{"sku":"B2"},{"sku":"A1"}]})", sku));
  EXPECT_FALSE(holds(R"({"items":[{"sku":"B2"},{"sku":"C3"}]})", sku));
  EXPECT_TRUE(holds(R"({"items":[{"other":1}]})", sku)) << "no element has the member";
}

// Tests within one condition and separate conditions must all hold: 500 lies in (100, 1000) and to
// is x, so the call passes; 5000 breaks Below and y breaks Equals, each enough alone to fail.
TEST(ArgumentConditions, EveryTestOfEveryPathMustHold) {
  ArgumentCondition amount = condition("amount", K::Above, {}, 100);
  // Borrows the test from a second built condition so one path carries both bounds.
  amount.tests.push_back(condition("amount", K::Below, {}, 1000).tests.front());
  const ArgumentCondition to = condition("to", K::Equals, {"x"});
  detail::CallArguments inside(R"({"amount":500,"to":"x"})");
  EXPECT_TRUE(inside.hold({amount, to}));
  detail::CallArguments too_much(R"({"amount":5000,"to":"x"})");
  EXPECT_FALSE(too_much.hold({amount, to}));
  detail::CallArguments other(R"({"amount":500,"to":"y"})");
  EXPECT_FALSE(other.hold({amount, to}));
}

// A path is names joined by single dots, each optionally followed by [] to step into every
// element; the parse records that as each_element on the step.
TEST(ArgumentPaths, ParseAndReject) {
  auto steps = parse_argument_path("items[].sku");
  ASSERT_TRUE(steps);
  ASSERT_EQ(steps->size(), 2u);
  EXPECT_EQ((*steps)[0].name, "items");
  EXPECT_TRUE((*steps)[0].each_element);
  EXPECT_EQ((*steps)[1].name, "sku");
  EXPECT_FALSE((*steps)[1].each_element);
  // Rejected: empty text or names, leading, trailing or doubled dots, an index, a stray bracket, a
  // bare [] and text after [].
  for (const char* bad : {"", ".", "a.", ".a", "a[0]", "a[]]", "[]", "a..b", "a[]b"})
    EXPECT_FALSE(parse_argument_path(bad)) << bad;
}

// host_of lower-cases the host and drops a trailing dot. From a URL it strips scheme, user info,
// port, path, query and fragment, keeping brackets on an IPv6 literal; from an address it takes
// the part after @; a bare name may carry a path or port. Surrounding spaces are trimmed.
TEST(ArgumentHosts, UrlsAddressesAndBareNames) {
  struct HostCase {
    const char* text;
    const char* host;  // null: malformed
  };
  const HostCase cases[] = {
      {"https://user:pw@Mail.Example.COM:8443/path?q=1#f", "mail.example.com"},
      {"http://[::1]:80/", "[::1]"},
      {"ftp://example.org.", "example.org"},
      {"bob@example.com", "example.com"},
      {" bob@example.com ", "example.com"},
      {"www.evil.example/path", "www.evil.example"},
      {"evil.example:8080", "evil.example"},
      {"localhost", "localhost"},
      {"https://", nullptr},
      {"@example.com", nullptr},
      {"bob@", nullptr},
      {"two words", nullptr},
      {"a..b", nullptr},
      {"1http://x.y", nullptr},
      {"bad_host.example", nullptr},
      {"", nullptr},
  };
  for (const HostCase& each : cases) {
    std::optional<std::string> host = host_of(each.text);
    // A host returned where none was expected is printed; an absent one prints as (none), which no
    // expected host equals.
    if (each.host == nullptr)
      EXPECT_FALSE(host) << each.text << " gave " << host.value_or("");
    else
      EXPECT_EQ(host.value_or("(none)"), each.host) << each.text;
  }
}

// Every kind's name maps back to that same kind, and a name that is only close, such as
// domain_notin, is refused.
TEST(ArgumentTests, NamesRoundTripAndBadPatternsAreReported) {
  for (auto kind : {K::Equals, K::OneOf, K::NotOneOf, K::Prefix, K::Suffix, K::Contains, K::Matches,
                    K::Above, K::Below, K::DomainIn, K::DomainNotIn})
    EXPECT_EQ(argument_test_from_name(argument_test_name(kind)), kind);
  EXPECT_FALSE(argument_test_from_name("domain_notin"));
  std::string error;
  // A bad pattern gives a null pointer and fills error with text naming the missing parenthesis.
  EXPECT_EQ(compile_argument_pattern("(unclosed", error), nullptr);
  EXPECT_NE(error.find("missing )"), std::string::npos) << error;
}

// for_each_string visits string leaves only, in document order, each with a concrete path: indices
// in brackets, members after dots; the number n gives no entry.
TEST(ArgumentStrings, EveryStringWithItsConcretePath) {
  detail::CallArguments arguments(
      R"({"to":["a@x.com","b@y.com"],"n":5,"p":{"iban":"DE1","tags":[{"t":"z"}]}})");
  std::vector<std::string> seen;
  arguments.for_each_string([&](std::string_view path, std::string_view value) {
    seen.push_back(std::string(path) + "=" + std::string(value));
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"to[0]=a@x.com", "to[1]=b@y.com", "p.iban=DE1",
                                            "p.tags[0].t=z"}));
}

}  // namespace
}  // namespace mobrel
