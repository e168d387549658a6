#include "cli/replay/session_player.h"

#include <cstdint>
#include <span>

#include "cli/graph/graph_export.h"
#include "ffi/handle.h"
#include "json/json_writer.h"

namespace mobrel::cli {
namespace {

constexpr std::int32_t kDenied = -2;
constexpr std::int32_t kEscalated = -3;

const std::uint8_t* bytes(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// An optional member's bytes: NULL when absent, as a host passes no buffer.
const std::uint8_t* bytes_or_null(const std::optional<std::string>& text) {
  return text ? bytes(*text) : nullptr;
}

std::size_t size_of(const std::optional<std::string>& text) { return text ? text->size() : 0; }

// Takes the thread's text from the library, if it holds one.
std::optional<std::string> take_last_error() {
  std::uint8_t* ptr = nullptr;
  std::size_t len = 0;
  if (mobrel_last_error(&ptr, &len) != 0) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(ptr), len);
  mobrel_free_string(ptr, len);
  return text;
}

// Builds an output line: members in a fixed order, the library's texts spliced in as they
// came so that they stay byte for byte the same.
class OutputLine {
 public:
  OutputLine(std::size_t line, std::string_view op) {
    out_ = "{\"line\":" + std::to_string(line) + ",\"op\":";
    string(op);
  }
  OutputLine& number(std::string_view name, std::int64_t value) {
    key(name);
    out_ += std::to_string(value);
    return *this;
  }
  OutputLine& id(std::string_view name, std::uint64_t value) {
    key(name);
    out_ += std::to_string(value);
    return *this;
  }
  OutputLine& text(std::string_view name, std::string_view value) {
    key(name);
    string(value);
    return *this;
  }
  // A JSON text of the library, unchanged.
  OutputLine& raw(std::string_view name, std::string_view json_text) {
    key(name);
    out_ += json_text;
    return *this;
  }
  std::string finish() { return std::move(out_) + "}"; }

 private:
  void key(std::string_view name) {
    out_ += ",";
    string(name);
    out_ += ":";
  }
  void string(std::string_view value) {
    out_ += '"';
    json::append_escaped(out_, value);
    out_ += '"';
  }
  std::string out_;
};

// A code, an event id when the library wrote one, and the thread's text as an error.
PlayedLine finish_with_error(OutputLine& out, std::int32_t code,
                             std::optional<std::uint64_t> event) {
  out.number("code", code);
  if (event) out.id("event", *event);
  if (std::optional<std::string> error = take_last_error()) out.raw("error", *error);
  return PlayedLine{out.finish(), std::nullopt};
}

std::string_view outcome_of(std::int32_t code) {
  switch (code) {
    case 0:
      return "allow";
    case kDenied:
      return "deny";
    case kEscalated:
      return "escalate";
    default:
      return "error";
  }
}

}  // namespace

SessionPlayer::SessionPlayer() : engine_(mobrel_engine_new()) {}

SessionPlayer::~SessionPlayer() { mobrel_engine_free(engine_); }

std::optional<std::string> SessionPlayer::load_policy(std::string_view yaml) {
  if (mobrel_load_policies_yaml(engine_, bytes(yaml), yaml.size()) == 0) return std::nullopt;
  std::optional<std::string> error = take_last_error();
  return error ? *error : "the library refused the document (over 1048576 bytes)";
}

PlayedLine SessionPlayer::play(std::size_t line, const SessionCall& call) {
  OutputLine out(line, op_name(call));
  if (const auto* policy = std::get_if<PolicyCall>(&call)) {
    const std::int32_t code =
        mobrel_load_policies_yaml(engine_, bytes(policy->yaml), policy->yaml.size());
    return finish_with_error(out, code, std::nullopt);
  }
  if (const auto* reg = std::get_if<RegisterCall>(&call)) {
    const std::int32_t code =
        mobrel_register_tool(engine_, bytes(reg->tool), reg->tool.size(),
                             bytes_or_null(reg->definition), size_of(reg->definition));
    return finish_with_error(out, code, std::nullopt);
  }
  if (const auto* ingest = std::get_if<IngestCall>(&call)) {
    std::uint64_t event = 0;
    const std::int32_t code =
        mobrel_ingest(engine_, bytes(ingest->content), ingest->content.size(), ingest->trust,
                      bytes_or_null(ingest->metadata), size_of(ingest->metadata), &event);
    return finish_with_error(out, code, code == 0 ? std::optional(event) : std::nullopt);
  }
  if (const auto* propose = std::get_if<ProposeCall>(&call)) {
    std::uint64_t event = 0;
    const std::int32_t code = mobrel_propose(
        engine_, bytes(propose->tool), propose->tool.size(), bytes_or_null(propose->params),
        size_of(propose->params), bytes_or_null(propose->call_text), size_of(propose->call_text),
        propose->sources.empty() ? nullptr : propose->sources.data(), propose->sources.size(),
        &event);
    out.number("code", code);
    if (code != -1) out.id("event", event);
    const std::string_view outcome = outcome_of(code);
    out.text("outcome", outcome);
    if (std::optional<std::string> text = take_last_error())
      out.raw(code == kDenied || code == kEscalated ? "decision" : "error", *text);
    std::optional<std::string> mismatch;
    if (propose->expect) {
      const std::string_view expected = expected_name(*propose->expect);
      out.text("expect", expected);
      if (expected != outcome) {
        mismatch = "expected " + std::string(expected) + ", got " + std::string(outcome);
        out.text("mismatch", *mismatch);
      }
    }
    return PlayedLine{out.finish(), mismatch};
  }
  if (const auto* result = std::get_if<ResultCall>(&call)) {
    std::uint64_t event = 0;
    const std::int32_t code = mobrel_record_result(engine_, result->call, bytes(result->output),
                                                   result->output.size(), result->status, &event);
    return finish_with_error(out, code, code == 0 ? std::optional(event) : std::nullopt);
  }
  if (const auto* label = std::get_if<LabelCall>(&call)) {
    const std::int32_t code =
        mobrel_set_label(engine_, label->event, bytes(label->label), label->label.size());
    return finish_with_error(out, code, std::nullopt);
  }
  if (const auto* traced = std::get_if<TracedCall>(&call)) {
    std::int32_t flag = 0;
    const std::int32_t code =
        mobrel_is_traced(engine_, traced->event, bytes(traced->label), traced->label.size(), &flag);
    if (code != 0) return finish_with_error(out, code, std::nullopt);
    out.number("code", code).number("traced", flag);
    return PlayedLine{out.finish(), std::nullopt};
  }
  const auto& explain = std::get<ExplainCall>(call);
  std::uint8_t* ptr = nullptr;
  std::size_t len = 0;
  const std::int32_t code = mobrel_explain(engine_, explain.event, &ptr, &len);
  if (code != 0) return finish_with_error(out, code, std::nullopt);
  out.number("code", code);
  out.raw("explanation", std::string_view(reinterpret_cast<const char*>(ptr), len));
  mobrel_free_string(ptr, len);
  return PlayedLine{out.finish(), std::nullopt};
}

void SessionPlayer::export_graph(std::ostream& out) {
  // The store is not part of the C interface; the handle's own lock guards the read.
  auto engine = ffi::lock(engine_);
  cli::export_graph(engine->store(), out);
}

}  // namespace mobrel::cli
