// The shape of a journal's entry lines, shared by the journal's writer and its reader.
#pragma once

#include <cstddef>
#include <string_view>

namespace mobrel::journal_lines {

// ,"chain":"<64 hex digits>"} ends every entry.
inline constexpr std::string_view kChainKey = R"(,"chain":")";
inline constexpr std::size_t kChainTail = kChainKey.size() + 64 + 2;

// ,"signature":"<128 hex digits>" comes last before the chain in a signed checkpoint.
inline constexpr std::size_t kSignatureBytes = 64;  // an Ed25519 signature
inline constexpr std::string_view kSignatureKey = R"(,"signature":")";
inline constexpr std::size_t kSignatureTail = kSignatureKey.size() + 2 * kSignatureBytes + 1;

}  // namespace mobrel::journal_lines
