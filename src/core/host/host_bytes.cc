/*
 * Turns host byte ranges into owned strings. Text is rejected when the pointer is null, the length
 * is over kMaxBytes or the bytes are not UTF-8.
 */
#include "host/host_bytes.h"

namespace mobrel::host {

std::optional<std::string> decode_text(const std::uint8_t* ptr, std::size_t len) {
  if (ptr == nullptr || len > kMaxBytes) return std::nullopt;
  std::span<const std::uint8_t> bytes = bytes_of(ptr, len);
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

std::string decode_text_or_empty(const std::uint8_t* ptr, std::size_t len) {
  return decode_text(ptr, len).value_or(std::string());
}

HostToolName decode_tool_name(const std::uint8_t* ptr, std::size_t len) {
  if (ptr == nullptr) return {};
  std::span<const std::uint8_t> bytes = bytes_of(ptr, len);
  // Non-UTF-8 bytes give the empty text with undecodable set, so the caller can tell them from a
  // name that really is empty.
  if (!is_valid_utf8(bytes)) return {std::string(), true};
  return {std::string(bytes.begin(), bytes.end()), false};
}

}  // namespace mobrel::host
