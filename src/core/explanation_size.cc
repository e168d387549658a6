// The size of an event's explanation as the JSON text hosts receive, measured without
// building it, so that an explanation too large to hand out is refused before any of its
// text is written.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "mobrel/engine.h"
#include "mobrel/json/json_writer.h"

namespace mobrel {
namespace {

std::uint64_t decimal_size(std::uint64_t value) {
  std::uint64_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// A member of the explanation's JSON object holding a string: ,"name":"value".
std::uint64_t string_member_size(std::string_view name, std::string_view value) {
  return name.size() + 6 + json::escaped_size(value);
}

}  // namespace

std::optional<std::uint64_t> Engine::explanation_bytes(EventId id) const {
  if (!store_.find(id)) return std::nullopt;
  return measure_explanation(id, store_.causal_chain(id));
}

std::uint64_t Engine::measure_explanation(EventId id, std::span<const EventId> chain) const {
  // The summary, as explain writes it; none of its fixed pieces needs an escape.
  std::uint64_t summary = std::string_view("Event ").size() + decimal_size(id);
  if (auto labels = TraceIndex::Renderer(trace_).escaped_size(id, ", "))
    summary += std::string_view(" [").size() + *labels + std::string_view("]").size();
  summary += std::string_view(". Chain: ").size();
  if (chain.empty()) summary += std::string_view("no predecessors").size();
  TraceIndex::Renderer entry_labels(trace_);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i > 0) summary += std::string_view(" \xE2\x86\x92 ").size();
    summary += decimal_size(chain[i]);
    if (auto labels = entry_labels.escaped_size(chain[i], ","))
      summary += std::string_view("(").size() + *labels + std::string_view(")").size();
  }
  summary += std::string_view(".").size();

  // {"text":"<summary>","trace_chain":[<ids>]<traced arguments><viewer url>}
  std::uint64_t bytes = std::string_view(R"({"text":")").size() + summary +
                        std::string_view(R"(","trace_chain":[)").size();
  for (std::size_t i = 0; i < chain.size(); ++i) bytes += (i > 0 ? 1 : 0) + decimal_size(chain[i]);
  bytes += std::string_view("]").size();
  if (auto traced = traced_arguments_.find(id);
      traced != traced_arguments_.end() && !traced->second.empty()) {
    bytes += std::string_view(R"(,"traced_arguments":[)").size();
    for (std::size_t i = 0; i < traced->second.size(); ++i) {
      const TracedArgument& argument = traced->second[i];
      // {"event_id":N,"label":"..","path":"..","value":".."}, the first member's comma
      // standing for the opening brace.
      bytes += (i > 0 ? 1 : 0) + std::string_view(R"(,"event_id":)").size() +
               decimal_size(argument.source) + string_member_size("label", argument.label) +
               string_member_size("path", argument.path) +
               string_member_size("value", argument.piece) + std::string_view("}").size();
    }
    bytes += std::string_view("]").size();
  }
  if (viewer_base_url_) {
    std::string_view base = *viewer_base_url_;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    bytes += std::string_view(R"(,"viewer_url":"")").size() + json::escaped_size(base) +
             std::string_view("/trace/event_").size() + decimal_size(id);
  }
  return bytes + std::string_view("}").size();
}

}  // namespace mobrel
