/*
 * Turns scalar text into typed values and formats numbers for messages. Untagged or locally tagged
 * plain scalars resolve in a fixed order: null, bool, integer, float, then string. Explicit bool,
 * int, float and null tags accept only their own form; other text sets a fault message. Integers
 * may be signed, in decimal or with a 0x, 0o or 0b prefix, and they become int64, or uint64 for
 * non-negative values above the int64 maximum. Floats are decimal text read by from_chars, plus
 * the .inf and .nan spellings, and format_float writes them back in positional form.
 */
#include "yaml/scalar.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "yaml/messages.h"

namespace mobrel::detail {
namespace {

bool starts_with_sign(std::string_view text) {
  return !text.empty() && (text.front() == '+' || text.front() == '-');
}

// A decimal digit string with a leading zero, optionally signed: YAML 1.2 reads 007 as text.
bool digits_but_not_number(std::string_view text) {
  if (starts_with_sign(text)) text.remove_prefix(1);
  // e.g. 007 and -01 are digit strings with a leading zero, but 0 and 0x7 are not.
  if (text.size() < 2 || text.front() != '0') return false;
  for (char c : text.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 exceeds every radix used here, so any other character is rejected as a digit.
  return 99;
}

// One or more digits of `radix` and nothing else; the magnitude must not exceed `limit`.
std::optional<std::uint64_t> parse_digits(std::string_view digits, unsigned radix,
                                          std::uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    int digit = digit_value(c);
    if (digit >= static_cast<int>(radix)) return std::nullopt;
    // Checks before multiplying, so value never wraps. With the int64 maximum 9223372036854775807
    // as limit, 922337203685477580 followed by 8 is rejected, and followed by 7 it gives the
    // maximum exactly.
    if (value > (limit - static_cast<unsigned>(digit)) / radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
  }
  return value;
}

struct RadixPrefix {
  std::string_view prefix;
  unsigned radix;
};
// Matched case-sensitively, so 0X10 is not read as hexadecimal.
constexpr RadixPrefix kPrefixes[] = {{"0x", 16}, {"0o", 8}, {"0b", 2}};

// 2^63, the magnitude of int64's minimum and one more than its maximum.
constexpr std::uint64_t kMaxMagnitudeNegative =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;

std::optional<std::int64_t> negate(std::uint64_t magnitude) {
  if (magnitude > kMaxMagnitudeNegative) return std::nullopt;
  // 2^63 cannot be negated as an int64, so the minimum is returned directly.
  if (magnitude == kMaxMagnitudeNegative) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

// Negative integers (and -0): `-0x`, `-0o`, `-0b` prefixes, or a signed decimal.
std::optional<std::int64_t> parse_negative(std::string_view text) {
  for (const RadixPrefix& p : kPrefixes) {
    // e.g. -0x1F gives -31 from the digits after the three-character prefix. Digits that do not
    // parse fall through to the decimal path, which rejects them too.
    if (text.size() > 1 && text.front() == '-' && text.substr(1).starts_with(p.prefix)) {
      if (auto magnitude = parse_digits(text.substr(3), p.radix, kMaxMagnitudeNegative))
        return negate(*magnitude);
    }
  }
  // -007 is text, not -7.
  if (digits_but_not_number(text)) return std::nullopt;
  bool negative = false;
  if (starts_with_sign(text)) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::uint64_t limit = negative
                            ? kMaxMagnitudeNegative
                            : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  auto magnitude = parse_digits(text, 10, limit);
  if (!magnitude) return std::nullopt;
  // -0 gives 0.
  return negative ? negate(*magnitude) : std::optional<std::int64_t>(*magnitude);
}

// Decimal floating-point syntax: sign, digits with an optional point (at least one digit),
// optional exponent. Returns the position of the exponent's 'e' (or the end).
std::optional<std::size_t> float_syntax(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  // At least one digit on either side of the point: .5 and 5. pass the syntax, a lone point does
  // not.
  if (digits == 0) return std::nullopt;
  std::size_t exponent_at = i;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent_digits;
    // An e must be followed by digits, so 1e and 1e+ are rejected.
    if (exponent_digits == 0) return std::nullopt;
  }
  // Anything after the number, such as a second point or a trailing letter, rejects it.
  if (i != text.size()) return std::nullopt;
  return exponent_at;
}

// Whether a syntactically valid decimal that does not fit a double is too large (rather
// than too small): the power of ten of its leading digit decides.
bool overflows(std::string_view text, std::size_t exponent_at) {
  std::string_view mantissa = text.substr(0, exponent_at);
  if (starts_with_sign(mantissa)) mantissa.remove_prefix(1);
  std::int64_t exponent = 0;
  if (exponent_at < text.size()) {
    std::string_view digits = text.substr(exponent_at + 1);
    bool negative = !digits.empty() && digits.front() == '-';
    if (starts_with_sign(digits)) digits.remove_prefix(1);
    // The exponent is clamped at 2^30 while it is read, so hundreds of exponent digits cannot
    // overflow the int64.
    for (char c : digits) exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1 << 30);
    if (negative) exponent = -exponent;
  }
  // Without a point, find returns npos, which becomes negative here and selects the whole
  // mantissa.
  std::int64_t integer_digits = static_cast<std::int64_t>(mantissa.find('.'));
  if (integer_digits < 0) integer_digits = static_cast<std::int64_t>(mantissa.size());
  std::int64_t position = 0;  // digits seen before the first non-zero one
  for (char c : mantissa) {
    if (c == '.') continue;
    if (c != '0') break;
    ++position;
  }
  // integer_digits - position - 1 is the power of ten of the leading non-zero digit, so the text
  // is too large when that plus the exponent is 0 or more. 1e400: 1 - 0 + 400 > 0, too large.
  // 0.001e-400: 1 integer digit and 3 leading zeros, 1 - 3 - 400 < 0, too small.
  return integer_digits - position + exponent > 0;
}

std::optional<double> parse_decimal(std::string_view text) {
  std::optional<std::size_t> exponent_at = float_syntax(text);
  if (!exponent_at) return std::nullopt;
  std::string_view number = text;
  if (number.front() == '+') number.remove_prefix(1);  // from_chars takes no plus sign
  double value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A value too large is rejected; one too small becomes zero with its sign, e.g. 1e-400 gives 0.0
  // and -1e-400 gives -0.0.
  if (error == std::errc::result_out_of_range) {
    if (overflows(text, *exponent_at)) return std::nullopt;
    return text.front() == '-' ? -0.0 : 0.0;
  }
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

bool is_null_text(std::string_view text) {
  // The empty text is null, so an empty plain scalar reads as null.
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::optional<bool> parse_bool(std::string_view text) {
  // Only these three spellings of each; words such as yes or on stay text.
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  return std::nullopt;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  std::string_view unsigned_text = text;
  if (!unsigned_text.empty() && unsigned_text.front() == '+') {
    unsigned_text.remove_prefix(1);
    // Rejects a second sign, e.g. +-5.
    if (starts_with_sign(unsigned_text)) return std::nullopt;
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const RadixPrefix& p : kPrefixes) {
    if (unsigned_text.starts_with(p.prefix)) {
      std::string_view digits = unsigned_text.substr(2);
      // 0x-1 is not a number.
      if (starts_with_sign(digits)) return std::nullopt;
      // Digits that fail after a prefix fall through to the decimal parse, which rejects the
      // prefix's letter.
      if (auto value = parse_digits(digits, p.radix, kMax)) return value;
    }
  }
  // Negative text is left to parse_negative.
  if (starts_with_sign(unsigned_text)) return std::nullopt;
  // Checks the text with its plus sign, so +007 is text as well.
  if (digits_but_not_number(text)) return std::nullopt;
  return parse_digits(unsigned_text, 10, kMax);
}

std::optional<YamlValue> parse_integer(std::string_view text) {
  YamlValue value;
  if (std::optional<std::uint64_t> u = parse_unsigned(text)) {
    // Non-negative values stay Int up to the int64 maximum; 9223372036854775808 and above become
    // UInt.
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      value.kind = YamlValue::Kind::Int;
      value.int_value = static_cast<std::int64_t>(*u);
    } else {
      value.kind = YamlValue::Kind::UInt;
      value.uint_value = *u;
    }
    return value;
  }
  if (std::optional<std::int64_t> i = parse_negative(text)) {
    value.kind = YamlValue::Kind::Int;
    value.int_value = *i;
    return value;
  }
  return std::nullopt;
}

std::optional<double> parse_float(std::string_view text) {
  // 007 is not a float either, so it stays a string.
  if (digits_but_not_number(text)) return std::nullopt;
  std::string_view unsigned_text = text;
  if (!unsigned_text.empty() && unsigned_text.front() == '+') {
    unsigned_text.remove_prefix(1);
    if (starts_with_sign(unsigned_text)) return std::nullopt;
  }
  // Infinity may carry a plus sign; NaN may carry no sign at all.
  if (unsigned_text == ".inf" || unsigned_text == ".Inf" || unsigned_text == ".INF")
    return std::numeric_limits<double>::infinity();
  if (text == "-.inf" || text == "-.Inf" || text == "-.INF")
    return -std::numeric_limits<double>::infinity();
  if (text == ".nan" || text == ".NaN" || text == ".NAN")
    return std::numeric_limits<double>::quiet_NaN();
  return parse_decimal(text);
}

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest round-trip digits come from the scientific form d.ddde±x; lay them out
  // positionally.
  char buffer[64];
  // to_chars with no precision gives the shortest digits that read back as the same double.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                    std::chars_format::scientific);
  (void)error;  // 64 bytes always hold a double in scientific form
  std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  std::size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  // Skips the exponent's sign when it is a plus, since from_chars takes no plus sign; a minus is
  // kept.
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1), end, exponent);

  // signbit keeps the minus of -0.0, which formats as -0.0.
  std::string out = std::signbit(value) ? "-" : "";
  int count = static_cast<int>(digits.size());
  // Below 1: 0.05 is 5e-02, giving 0., one zero and the digits: 0.05.
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (exponent + 1 >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(exponent + 1));
  }
  return out;
}

namespace {

YamlValue text_value(const std::string& text) {
  YamlValue value;
  value.kind = YamlValue::Kind::String;
  value.text = text;
  return value;
}

YamlValue null_value() { return YamlValue{}; }

YamlValue bool_value(bool b) {
  YamlValue value;
  value.kind = YamlValue::Kind::Bool;
  value.boolean = b;
  return value;
}

YamlValue float_value(double d) {
  YamlValue value;
  value.kind = YamlValue::Kind::Float;
  value.float_value = d;
  return value;
}

// Names the scalar as a string, since its text did not read as the tagged type.
std::string invalid_value(std::string_view text, std::string_view expected) {
  return invalid_value_message(describe_string(text), expected);
}

YamlValue type_plain(const std::string& text) {
  // The order decides the type: true becomes a bool, not a string, and 12 becomes an integer
  // before it could become a float.
  if (is_null_text(text)) return null_value();
  if (std::optional<bool> b = parse_bool(text)) return bool_value(*b);
  if (std::optional<YamlValue> integer = parse_integer(text)) return *integer;
  if (std::optional<double> d = parse_float(text)) return float_value(*d);
  // Anything that fits no other form, such as 007 or 1.2.3, stays text.
  return text_value(text);
}

}  // namespace

std::optional<YamlValue> type_scalar(const YamlEvent& scalar, std::string& fault) {
  const std::string& text = scalar.value;
  const std::string& tag = scalar.tag;
  // An explicit type tag accepts only its own form; e.g. a bool-tagged yes fails with an invalid
  // value message expecting a boolean.
  if (tag == kBoolTag) {
    if (std::optional<bool> b = parse_bool(text)) return bool_value(*b);
    fault = invalid_value(text, kExpectedBoolean);
    return std::nullopt;
  }
  if (tag == kIntTag) {
    if (std::optional<YamlValue> integer = parse_integer(text)) return integer;
    fault = invalid_value(text, kExpectedInteger);
    return std::nullopt;
  }
  if (tag == kFloatTag) {
    if (std::optional<double> d = parse_float(text)) return float_value(*d);
    fault = invalid_value(text, kExpectedFloat);
    return std::nullopt;
  }
  if (tag == kNullTag) {
    if (is_null_text(text)) return null_value();
    fault = invalid_value(text, kExpectedNull);
    return std::nullopt;
  }
  // Any other tag that is not local (`!!str` included) leaves the text as it is.
  bool untagged = tag.empty() || is_local_tag(tag);
  if (untagged && scalar.style == ScalarStyle::Plain) return type_plain(text);
  return text_value(text);
}

// Names what a node turned out to be for an invalid type message, typing a scalar the same way
// reading would.
std::string invalid_type(const YamlEvent& node, std::string_view expected) {
  if (node.type == YamlEventType::SequenceStart)
    return invalid_type_message(kFoundSequence, expected);
  if (node.type == YamlEventType::MappingStart)
    return invalid_type_message(kFoundMapping, expected);
  std::string fault;
  std::optional<YamlValue> value = type_scalar(node, fault);
  // When the scalar's own tag rejects its text, that fault is reported instead of the type
  // mismatch.
  if (!value) return fault;
  return invalid_type_message(describe_value(*value), expected);
}

}  // namespace mobrel::detail
