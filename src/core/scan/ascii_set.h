// A set of ASCII characters, the building block of the suspicious-content patterns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mobrel {

class AsciiSet {
 public:
  // `members` is written like the inside of a bracket expression: single characters and
  // ranges such as "a-zA-Z0-9"; a hyphen that cannot close a range ("_-") stands for itself.
  // Ranges are code-point ranges, so every member is an ASCII character. Usable at compile
  // time, so that the scan kernels build their byte tables from the pattern table.
  explicit constexpr AsciiSet(std::string_view members) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      const auto first = static_cast<unsigned char>(members[i]);
      if (i + 2 < members.size() && members[i + 1] == '-') {
        const auto last = static_cast<unsigned char>(members[i + 2]);
        for (unsigned c = first; c <= last; ++c) add(c);
        i += 2;
      } else {
        add(first);
      }
    }
  }

  // One entry per byte value, so that testing a byte is a single load.
  constexpr bool contains(std::uint8_t byte) const { return table_[byte]; }

  constexpr bool operator==(const AsciiSet&) const = default;

 private:
  constexpr void add(unsigned c) {
    if (c < 128) table_[c] = true;
  }

  std::array<bool, 256> table_{};
};

}  // namespace mobrel
