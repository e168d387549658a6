#include "policy/argument_trace.h"

#include <charconv>

namespace mobrel::detail {
namespace {

// Pieces are at most 1,024 bytes; a reason shows the first 64, cut before a UTF-8
// continuation byte so that the text stays readable.
std::string shortened(std::string_view piece) {
  constexpr std::size_t kShown = 64;
  if (piece.size() <= kShown) return std::string(piece);
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(piece[cut]) & 0xC0) == 0x80) --cut;
  return std::string(piece.substr(0, cut)) + "...";
}

// The piece as the call wrote it, not as it was compared.
TracedArgument traced_at(std::string_view path, std::string_view value,
                         const ProvenanceIndex::Trace& trace) {
  return TracedArgument{std::string(path), std::string(value.substr(trace.offset, trace.length)),
                        trace.event, trace.label};
}

}  // namespace

std::optional<std::string> ArgumentTrace::traced_argument(const std::vector<std::string>& labels) {
  std::optional<TracedArgument> first;
  arguments_.for_each_string([&](std::string_view path, std::string_view value) {
    if (std::optional<ProvenanceIndex::Trace> trace = index_.find(value, labels))
      first = traced_at(path, value, *trace);
    return !first;
  });
  if (!first) return std::nullopt;
  return describe_traced(*first);
}

std::vector<TracedArgument> ArgumentTrace::all_traced(const std::vector<std::string>& labels) {
  std::vector<TracedArgument> all;
  arguments_.for_each_string([&](std::string_view path, std::string_view value) {
    for (const ProvenanceIndex::Trace& trace : index_.find_all(value, labels))
      all.push_back(traced_at(path, value, trace));
    return true;
  });
  return all;
}

std::string describe_traced(const TracedArgument& traced) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, traced.source).ptr;
  return traced.path + " '" + shortened(traced.piece) + "' first appears in event " +
         std::string(digits, end) + " (" + traced.label + ")";
}

}  // namespace mobrel::detail
