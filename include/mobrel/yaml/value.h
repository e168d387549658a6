// A generic YAML value, as the YAML reader yields it for nodes read without a model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mobrel {

struct YamlValue {
  enum class Kind : std::uint8_t {
    Null,
    Bool,
    Int,
    UInt,
    Float,
    String,
    Sequence,
    Mapping,
    Tagged
  };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;    // Int: integers that fit in a signed 64-bit value
  std::uint64_t uint_value = 0;  // UInt: larger integers that fit in 64 unsigned bits
  double float_value = 0;        // Float
  std::string text;              // String: the text; Tagged: the tag's name
  // Sequence: the items. Mapping: key, value, key, value, ... in document order.
  // Tagged: exactly one item, the tagged value.
  std::vector<YamlValue> items;
};

}  // namespace mobrel
