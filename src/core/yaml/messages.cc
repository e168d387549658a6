/*
 * Builds the texts of reading faults from a found value and what was expected. describe_value
 * names a value, with numbers in backquotes and strings quoted by debug_quote. The invalid type
 * and invalid value builders join such a name with an expected name from messages.h.
 */
#include "yaml/messages.h"

#include "yaml/debug_string.h"
#include "yaml/scalar.h"

namespace mobrel::detail {
namespace {

// Wraps text in backquotes, e.g. u32 gives `u32`.
std::string backquoted(std::string_view text) { return "`" + std::string(text) + "`"; }

}  // namespace

std::string describe_string(std::string_view text) { return "string " + debug_quote(text); }

std::string describe_integer(std::uint64_t value) {
  return "integer " + backquoted(std::to_string(value));
}

std::string describe_value(const YamlValue& value) {
  switch (value.kind) {
    case YamlValue::Kind::Null:
      return "unit value";
    case YamlValue::Kind::Bool:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case YamlValue::Kind::Int:
      // Signed and unsigned integers read the same way, e.g. -3 gives integer `-3`.
      return "integer " + backquoted(std::to_string(value.int_value));
    case YamlValue::Kind::UInt:
      return describe_integer(value.uint_value);
    case YamlValue::Kind::Float:
      // format_float keeps a fractional part, e.g. 2.0 gives floating point `2.0`.
      return "floating point " + backquoted(format_float(value.float_value));
    case YamlValue::Kind::String:
      return describe_string(value.text);
    case YamlValue::Kind::Sequence:
      return std::string(kFoundSequence);
    case YamlValue::Kind::Mapping:
      return std::string(kFoundMapping);
    case YamlValue::Kind::Tagged:
      // A tagged value is named only as enum, whatever its tag.
      return "enum";
  }
  // Reached only for a kind value outside the listed enumerators.
  return "enum";
}

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string duplicate_entry_message(const YamlValue& key) {
  std::string message = "duplicate entry ";
  // Unlike describe_value, numbers appear here without backquotes, e.g. a repeated key 5 gives
  // duplicate entry with key 5.
  switch (key.kind) {
    case YamlValue::Kind::Null:
      return message + "with null key";
    case YamlValue::Kind::Bool:
      return message + (key.boolean ? "with key `true`" : "with key `false`");
    case YamlValue::Kind::Int:
      return message + "with key " + std::to_string(key.int_value);
    case YamlValue::Kind::UInt:
      return message + "with key " + std::to_string(key.uint_value);
    case YamlValue::Kind::Float:
      return message + "with key " + format_float(key.float_value);
    case YamlValue::Kind::String:
      return message + "with key " + debug_quote(key.text);
    default:
      // Sequence, mapping and tagged keys get no name, so the message only says an entry repeats
      // in a map.
      return message + "in YAML map";
  }
}

std::string duplicate_field_message(std::string_view field) {
  return "duplicate field " + backquoted(field);
}

std::string missing_field_message(std::string_view field) {
  return "missing field " + backquoted(field);
}

std::string unknown_variant_message(std::string_view found,
                                    std::span<const std::string_view> variants) {
  std::string expected;
  // The first variant gets the "one of " prefix and each later one a comma: found x with variants
  // a and b gives unknown variant `x`, expected one of `a`, `b`.
  for (std::string_view variant : variants)
    expected += (expected.empty() ? "one of " : ", ") + backquoted(variant);
  return "unknown variant " + backquoted(found) + ", expected " + expected;
}

std::string untagged_enum_message(std::string_view name) {
  return "data did not match any variant of untagged enum " + std::string(name);
}

std::string expected_struct(std::string_view name) { return "struct " + std::string(name); }

}  // namespace mobrel::detail
