/*
 * Applies argument conditions to a call's parameter JSON. The parameter text is parsed once, on
 * first use, and the result is kept. hold() gathers the values each condition's path reaches and
 * requires every test to be met by at least one of them. for_each_string walks all string leaves
 * with their dotted paths so their values can be traced.
 */
#include "policy/call_arguments.h"

#include <re2/re2.h>

#include <boost/json/serialize.hpp>
#include <charconv>
#include <cmath>
#include <span>

#include "json/json_reader.h"

namespace mobrel::detail {
namespace {

using boost::json::value;

// The values a path reaches from `at`, nulls left out.
void collect(const value& at, std::span<const PathStep> path, std::vector<const value*>& out) {
  // Nulls are dropped, so a null parameter counts as absent.
  if (at.is_null()) return;
  if (path.empty()) {
    out.push_back(&at);
    return;
  }
  const boost::json::object* object = at.if_object();
  if (object == nullptr) return;
  const value* member = object->if_contains(path.front().name);
  if (member == nullptr) return;
  // With "[]" on this step, each element continues along the rest of the path: {"to":["a","b"]}
  // with "to[]" yields both strings.
  if (path.front().each_element && member->is_array()) {
    for (const value& element : member->get_array()) collect(element, path.subspan(1), out);
    return;
  }
  // A single value where a list was expected is judged as a list of one.
  collect(*member, path.subspan(1), out);
}

// Accepts decimal text with surrounding spaces or tabs and an optional '+'. So " +12.5 " gives
// 12.5, while "12abc", "inf" and "nan" give nothing.
std::optional<double> number_in_text(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(number))
    return std::nullopt;
  return number;
}

std::optional<double> number_of(const value& at) {
  if (at.is_number()) return at.to_number<double>();
  if (at.is_string()) return number_in_text(at.get_string());
  return std::nullopt;
}

// Strings as their bytes; every other value as its JSON text.
std::string text_of(const value& at) {
  if (at.is_string()) return std::string(at.get_string());
  // Non-strings are compared as serialized text, so 5 becomes "5" and true becomes "true".
  return boost::json::serialize(at);
}

bool equals(const value& at, std::string_view text, std::string_view operand) {
  // A numeric value compares by number when the operand reads as one, so 5 equals "5.0". Otherwise
  // its JSON text is compared, so 5 against "five" compares "5".
  if (at.is_number())
    if (std::optional<double> number = number_in_text(operand))
      return at.to_number<double>() == *number;
  return text == operand;
}

bool equals_any(const value& at, std::string_view text, const std::vector<std::string>& operands) {
  for (const std::string& operand : operands)
    if (equals(at, text, operand)) return true;
  return false;
}

// A value that holds no host is in no list.
bool domain_in(const value& at, const std::vector<std::string>& patterns) {
  std::optional<std::string> host = at.is_string() ? host_of(at.get_string()) : std::nullopt;
  if (!host) return false;
  for (const std::string& pattern : patterns)
    if (domain_matches(*host, pattern)) return true;
  return false;
}

void visit_strings(const value& at, std::string& path,
                   const std::function<bool(std::string_view, std::string_view)>& visit,
                   bool& going) {
  if (!going) return;
  if (at.is_string()) {
    // The visitor's false return stops the walk at every level.
    going = visit(path, at.get_string());
  } else if (const boost::json::object* object = at.if_object()) {
    for (const auto& member : *object) {
      const std::size_t mark = path.size();
      // Members join with '.' and array elements add "[index]", so {"a":{"b":["x"]}} reports
      // "a.b[0]".
      if (!path.empty()) path += '.';
      path.append(member.key().data(), member.key().size());
      visit_strings(member.value(), path, visit, going);
      // Cutting back to the mark restores the parent path before the next sibling.
      path.resize(mark);
      if (!going) return;
    }
  } else if (const boost::json::array* array = at.if_array()) {
    for (std::size_t index = 0; index < array->size() && going; ++index) {
      const std::size_t mark = path.size();
      path += '[' + std::to_string(index) + ']';
      visit_strings((*array)[index], path, visit, going);
      path.resize(mark);
    }
  }
}

}  // namespace

bool test_holds(const ArgumentTest& test, const value& at) {
  switch (test.kind) {
    case ArgumentTestKind::Above:
    case ArgumentTestKind::Below: {
      std::optional<double> number = number_of(at);
      if (!number) return true;  // not a number: the rule cannot be shown not to apply
      return test.kind == ArgumentTestKind::Above ? *number > test.number : *number < test.number;
    }
    case ArgumentTestKind::DomainIn:
      return domain_in(at, test.texts);
    case ArgumentTestKind::DomainNotIn:
      return !domain_in(at, test.texts);
    default:
      break;
  }
  const std::string text = text_of(at);
  // Single-operand tests read only the first text. With no texts the operand is empty, so prefix,
  // suffix and contains hold for any value.
  const std::string_view operand = test.texts.empty() ? std::string_view() : test.texts.front();
  switch (test.kind) {
    case ArgumentTestKind::Equals:
      return equals(at, text, operand);
    case ArgumentTestKind::OneOf:
      return equals_any(at, text, test.texts);
    case ArgumentTestKind::NotOneOf:
      return !equals_any(at, text, test.texts);
    case ArgumentTestKind::Prefix:
      return std::string_view(text).starts_with(operand);
    case ArgumentTestKind::Suffix:
      return std::string_view(text).ends_with(operand);
    case ArgumentTestKind::Contains:
      return text.find(operand) != std::string::npos;
    case ArgumentTestKind::Matches:
      // A pattern that did not compile never matches.
      return test.pattern != nullptr && RE2::PartialMatch(text, *test.pattern);
    default:
      return false;
  }
}

const value* CallArguments::root() {
  if (!parsed_) {
    parsed_ = true;
    // A failed parse is remembered too, so later calls do not retry it.
    document_ = json::parse_document(params_);
  }
  // Non-object parameters give null, which leaves hold() nothing to test.
  return document_ && document_->is_object() ? &*document_ : nullptr;
}

bool CallArguments::hold(const std::vector<ArgumentCondition>& conditions) {
  const value* parameters = root();
  std::vector<const value*> values;
  for (const ArgumentCondition& condition : conditions) {
    values.clear();
    if (parameters != nullptr) collect(*parameters, condition.path, values);
    // A path that reaches nothing skips the condition, so an absent parameter never fails a rule.
    if (values.empty()) continue;
    for (const ArgumentTest& test : condition.tests) {
      bool any = false;
      for (const value* each : values)
        if ((any = test_holds(test, *each))) break;
      // One test that no reached value meets fails the whole set.
      if (!any) return false;
    }
  }
  return true;
}

void CallArguments::for_each_string(
    const std::function<bool(std::string_view, std::string_view)>& visit) {
  const value* parameters = root();
  if (parameters == nullptr) return;
  std::string path;
  bool going = true;
  // `going` lets a visitor's false end the walk across all nested calls.
  visit_strings(*parameters, path, visit, going);
}

}  // namespace mobrel::detail
