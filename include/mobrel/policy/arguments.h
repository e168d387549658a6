// Conditions on a proposed call's arguments: a path into the call's parameters and the tests
// its values must pass.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace mobrel {

// One step of a path: a member name, and whether `[]` follows it (every element of an array).
struct PathStep {
  std::string name;
  bool each_element = false;
};

// A path as written in a rule: member names joined by `.`, each optionally followed by `[]`
// ("to[]", "items[].sku", "payment.iban"). Nothing for an empty path, an empty name, or `[`
// and `]` anywhere but as a final `[]` of a name.
std::optional<std::vector<PathStep>> parse_argument_path(std::string_view text);

enum class ArgumentTestKind : std::uint8_t {
  Equals,
  OneOf,
  NotOneOf,
  Prefix,
  Suffix,
  Contains,
  Matches,
  Above,
  Below,
  DomainIn,
  DomainNotIn,
};

// The name a test is written with in a rule ("equals", "domain_not_in", ...).
std::string_view argument_test_name(ArgumentTestKind kind);
// The test a name stands for; nothing for a name that is no test.
std::optional<ArgumentTestKind> argument_test_from_name(std::string_view name);
// Whether the test takes a list of texts (one_of, not_one_of, domain_in, domain_not_in), a
// number (above, below), or one text (the rest).
bool argument_test_takes_list(ArgumentTestKind kind);
bool argument_test_takes_number(ArgumentTestKind kind);

struct ArgumentTest {
  ArgumentTestKind kind = ArgumentTestKind::Equals;
  std::vector<std::string> texts;           // one text, or the list
  double number = 0;                        // above, below
  std::shared_ptr<const re2::RE2> pattern;  // matches: compiled once, when the rule is read
};

// Compiles a `matches` pattern; on failure, nothing and RE2's message in `error`.
std::shared_ptr<const re2::RE2> compile_argument_pattern(std::string_view pattern,
                                                         std::string& error);

struct ArgumentCondition {
  std::string path_text;  // as written, for messages
  std::vector<PathStep> path;
  std::vector<ArgumentTest> tests;
  // Test names written under the path that no test has: read past, never used.
  std::vector<std::string> ignored_tests;
};

// The host of a URL ("https://user@Evil.Example:8080/x" gives "evil.example"), the domain of
// an e-mail address ("a@Example.com" gives "example.com") or a bare host name, possibly
// followed by a path ("www.example.com/x"); lower case, without a final dot. Nothing for text
// that holds none of these (spaces, an empty label, a character a host name cannot hold).
std::optional<std::string> host_of(std::string_view text);
// Whether a host matches a domain pattern: "example.com" only that host, "*.example.org" its
// subdomains only. Both are compared in ASCII lower case, without a final dot.
bool domain_matches(std::string_view host, std::string_view pattern);

}  // namespace mobrel
