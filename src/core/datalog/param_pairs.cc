// The call's parameters as (name, text) pairs for the Datalog facts.
#include "datalog/param_pairs.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>

#include "mobrel/datalog/evaluate.h"

namespace mobrel {

namespace {

// The shortest decimal text that reads back to the double the number denotes. The reader's
// own conversion is not always correctly rounded (it can be one unit in the last place off),
// so the written form is converted again with from_chars.
std::string double_text(double read, const std::string& written) {
  double value = read;
  double exact = 0;
  auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), exact);
  // Out of range (beyond the largest double, or below the smallest) keeps the reader's
  // infinity or zero.
  if (error == std::errc() && end == written.data() + written.size()) value = exact;
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::optional<std::string> param_text(const json::ScalarValue& value) {
  using Kind = json::ScalarValue::Kind;
  switch (value.kind) {
    case Kind::Bool:
      return value.boolean ? "true" : "false";
    case Kind::Int64:
      return std::to_string(value.int64);
    case Kind::Uint64:
      return std::to_string(value.uint64);
    case Kind::Double:
      return double_text(value.number, value.text);
    case Kind::String:
      return value.text;
    case Kind::Other:
      break;
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

ParamPairs param_pairs_of(std::span<const std::string_view> keys,
                          std::span<const json::ScalarValue> values) {
  // Each name's later member first, then the first of equal names kept: its later value.
  std::vector<std::size_t> order(std::min(keys.size(), values.size()));
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return keys[a] < keys[b] || (keys[a] == keys[b] && a > b);
  });
  ParamPairs pairs;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::size_t at = order[i];
    if (i > 0 && keys[order[i - 1]] == keys[at]) continue;
    if (std::optional<std::string> text = param_text(values[at]))
      pairs.emplace_back(std::string(keys[at]), std::move(*text));
  }
  return pairs;
}

}  // namespace detail

ParamPairs datalog_param_pairs(std::optional<std::string_view> params) {
  if (!params) return {};
  std::vector<std::string_view> keys;
  std::string decoded;
  std::vector<json::ScalarValue> values;
  if (!json::top_level_members(*params, keys, decoded, values)) return {};
  return detail::param_pairs_of(keys, values);
}

}  // namespace mobrel
