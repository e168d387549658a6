// Every text that reading a YAML document into a model can fail with, in one place: the
// fixed messages, the names of what was expected, and the builders of composed messages.
// Hosts see these texts byte for byte inside load errors.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "mobrel/yaml/value.h"

namespace mobrel::detail {

// Fixed messages.
inline constexpr std::string_view kEndOfInputMessage = "EOF while parsing a value";
inline constexpr std::string_view kRecursionLimitMessage = "recursion limit exceeded";
inline constexpr std::string_view kRepetitionLimitMessage = "repetition limit exceeded";
inline constexpr std::string_view kUnknownAnchorMessage = "unknown anchor";
inline constexpr std::string_view kEmptyTagMessage = "empty YAML tag is not allowed";
inline constexpr std::string_view kMoreThanOneDocumentMessage =
    "deserializing from YAML containing more than one document is not supported";

// What a node was expected to be, in "..., expected <what>".
inline constexpr std::string_view kExpectedBoolean = "a boolean";
inline constexpr std::string_view kExpectedInteger = "an integer";
inline constexpr std::string_view kExpectedFloat = "a float";
inline constexpr std::string_view kExpectedNull = "null";
inline constexpr std::string_view kExpectedString = "a string";
inline constexpr std::string_view kExpectedSequence = "a sequence";
inline constexpr std::string_view kExpectedU32 = "u32";
inline constexpr std::string_view kExpectedUnit = "unit";
inline constexpr std::string_view kExpectedFieldName = "field identifier";
inline constexpr std::string_view kExpectedTag = "a YAML tag starting with '!'";

// What a collection node is called where a scalar was expected.
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMapping = "map";

// The name of a found value: string "x", integer `5`, boolean `true`, unit value, ...
std::string describe_value(const YamlValue& value);
std::string describe_string(std::string_view text);
std::string describe_integer(std::uint64_t value);

// "invalid type: <found>, expected <expected>"
std::string invalid_type_message(std::string_view found, std::string_view expected);
// "invalid value: <found>, expected <expected>"
std::string invalid_value_message(std::string_view found, std::string_view expected);
// "duplicate entry with key ..." naming a repeated mapping key.
std::string duplicate_entry_message(const YamlValue& key);
// "duplicate field `name`" and "missing field `name`".
std::string duplicate_field_message(std::string_view field);
std::string missing_field_message(std::string_view field);
// "unknown variant `found`, expected one of `a`, `b`, `c`"
std::string unknown_variant_message(std::string_view found,
                                    std::span<const std::string_view> variants);
// "data did not match any variant of untagged enum <name>"
std::string untagged_enum_message(std::string_view name);
// "struct <name>", what a record is expected to be.
std::string expected_struct(std::string_view name);

}  // namespace mobrel::detail
