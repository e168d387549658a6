// Lower-case hexadecimal text of bytes (digests, keys, signatures) and back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mobrel {

// Two lower-case hex digits per byte.
std::string hex_of(std::span<const std::uint8_t> bytes);

// Reads exactly 2 * out.size() lower-case hex digits into out; false (out unspecified) when
// the text has another length or any other character.
bool read_hex(std::string_view hex, std::span<std::uint8_t> out);

}  // namespace mobrel
