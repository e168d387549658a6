/*
 * Supplies what argument tests are built from and applied with: a name table for test kinds, a
 * parser for dotted parameter paths, and regex compilation that reports errors instead of logging
 * them. It also extracts hosts from URL, e-mail or bare-host text and matches them against domain
 * patterns. Hosts are lower-cased and lose one trailing dot before checking, so matching ignores
 * ASCII case.
 */
#include "mobrel/policy/arguments.h"

#include <re2/re2.h>

#include <array>
#include <utility>

namespace mobrel {
namespace {

// Both name lookups below scan this table linearly, so a kind absent here has an empty name and an
// unknown name yields nothing.
constexpr std::array<std::pair<std::string_view, ArgumentTestKind>, 11> kTestNames = {{
    {"equals", ArgumentTestKind::Equals},
    {"one_of", ArgumentTestKind::OneOf},
    {"not_one_of", ArgumentTestKind::NotOneOf},
    {"prefix", ArgumentTestKind::Prefix},
    {"suffix", ArgumentTestKind::Suffix},
    {"contains", ArgumentTestKind::Contains},
    {"matches", ArgumentTestKind::Matches},
    {"above", ArgumentTestKind::Above},
    {"below", ArgumentTestKind::Below},
    {"domain_in", ArgumentTestKind::DomainIn},
    {"domain_not_in", ArgumentTestKind::DomainNotIn},
}};

// Only ASCII letters fold; UTF-8 bytes stay as they are.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_without_final_dot(std::string_view text) {
  // Only one final dot goes, so "example.com.." keeps one.
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Labels of letters, digits, hyphens and bytes of non-ASCII text, 1 to 63 bytes each, 253 in
// all; a bracketed IPv6 literal is taken as it stands.
bool is_host_name(std::string_view host) {
  // Brackets holding only letters, digits, colons and dots pass as a host; "[]" alone is refused
  // by the size check.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    for (char c : host.substr(1, host.size() - 2))
      if (!(is_ascii_alnum(c) || c == ':' || c == '.')) return false;
    return host.size() > 2;
  }
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool allowed = is_ascii_alnum(c) || c == '-' || static_cast<unsigned char>(c) >= 0x80;
    // A 64th byte in one label fails here.
    if (!allowed || ++label > 63) return false;
  }
  // A name ending in '.' leaves an empty last label and is refused.
  return label > 0;
}

std::string_view trim_spaces(std::string_view text) {
  constexpr std::string_view kSpaces = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpaces) - first + 1);
}

// The authority of "scheme://authority/...", without user information and port.
std::string_view url_host(std::string_view rest) {
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[')
    return authority.substr(0, authority.find(']') + 1);
  // "host:8080" gives "host".
  return authority.substr(0, authority.find(':'));
}

bool is_scheme(std::string_view scheme) {
  if (scheme.empty() || !(ascii_lower(scheme.front()) >= 'a' && ascii_lower(scheme.front()) <= 'z'))
    return false;
  for (char c : scheme)
    if (!(is_ascii_alnum(c) || c == '+' || c == '-' || c == '.')) return false;
  return true;
}

}  // namespace

// "items[].id" gives two steps, the first marked each_element. An empty part, as in "a..b" or a
// trailing dot, or brackets anywhere else, refuses the whole path.
std::optional<std::vector<PathStep>> parse_argument_path(std::string_view text) {
  std::vector<PathStep> steps;
  while (true) {
    const std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    PathStep step;
    if (part.ends_with("[]")) {
      step.each_element = true;
      part.remove_suffix(2);
    }
    if (part.empty() || part.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    step.name = std::string(part);
    steps.push_back(std::move(step));
    if (dot == std::string_view::npos) return steps;
    text.remove_prefix(dot + 1);
  }
}

std::string_view argument_test_name(ArgumentTestKind kind) {
  for (const auto& [name, each] : kTestNames)
    if (each == kind) return name;
  return {};
}

std::optional<ArgumentTestKind> argument_test_from_name(std::string_view name) {
  for (const auto& [each_name, kind] : kTestNames)
    if (each_name == name) return kind;
  return std::nullopt;
}

bool argument_test_takes_list(ArgumentTestKind kind) {
  return kind == ArgumentTestKind::OneOf || kind == ArgumentTestKind::NotOneOf ||
         kind == ArgumentTestKind::DomainIn || kind == ArgumentTestKind::DomainNotIn;
}

bool argument_test_takes_number(ArgumentTestKind kind) {
  return kind == ArgumentTestKind::Above || kind == ArgumentTestKind::Below;
}

// A null result means the pattern did not compile, with the reason left in `error`.
std::shared_ptr<const re2::RE2> compile_argument_pattern(std::string_view pattern,
                                                         std::string& error) {
  RE2::Options options;
  options.set_log_errors(false);
  auto compiled =
      std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!compiled->ok()) {
    error = compiled->error();
    return nullptr;
  }
  return compiled;
}

std::optional<std::string> host_of(std::string_view text) {
  text = trim_spaces(text);
  std::string_view host;
  if (std::size_t scheme_end = text.find("://"); scheme_end != std::string_view::npos) {
    if (!is_scheme(text.substr(0, scheme_end))) return std::nullopt;
    host = url_host(text.substr(scheme_end + 3));
  } else if (std::size_t at = text.rfind('@'); at != std::string_view::npos) {
    // An e-mail address: a local part, then the domain and nothing after it.
    if (at == 0 || text.substr(0, at).find_first_of("/ ") != std::string_view::npos)
      return std::nullopt;
    // Everything after the last '@' is the host, so a trailing path makes the host check fail.
    host = text.substr(at + 1);
  } else {
    // "example.com:8080/path" is cut at the path, then at the port.
    host = text.substr(0, text.find_first_of("/?#"));
    if (!host.empty() && host.front() != '[') host = host.substr(0, host.find(':'));
  }
  std::string normal = lower_without_final_dot(host);
  if (!is_host_name(normal)) return std::nullopt;
  return normal;
}

bool domain_matches(std::string_view host, std::string_view pattern) {
  const std::string normal_host = lower_without_final_dot(host);
  if (pattern.starts_with("*.")) {
    const std::string parent = lower_without_final_dot(pattern.substr(2));
    // "*.example.com" matches "a.example.com" and "a.b.example.com" but not "example.com" or
    // "badexample.com", since the byte before the parent must be a dot.
    return normal_host.size() > parent.size() + 1 && normal_host.ends_with(parent) &&
           normal_host[normal_host.size() - parent.size() - 1] == '.';
  }
  return normal_host == lower_without_final_dot(pattern);
}

}  // namespace mobrel
