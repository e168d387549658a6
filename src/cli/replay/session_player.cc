/*
 * Replays parsed session calls through the host-call layer and writes one JSON output line per
 * call. The library's return codes and texts go into that line unchanged. play dispatches on the
 * call's alternative, calls the matching HostCalls method, and builds the line with OutputLine. It
 * also checks any expected event id or outcome, and keeps each proposed call's decision.
 * export_graph writes those kept decisions together with the engine's event store, and
 * traced_argument_lines reads the engine's rules and explanations.
 */
#include "cli/replay/session_player.h"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string_view.hpp>
#include <cstdint>
#include <span>

#include "mobrel/graph/graph_writer.h"
#include "mobrel/graph/journal.h"
#include "mobrel/json/json_writer.h"
#include "mobrel/vocabulary.h"

namespace mobrel::cli {
namespace {

// An optional member's bytes: a null range when absent, as a host passes no buffer.
HostBytes bytes_or_null(const std::optional<std::string>& text) {
  // An empty HostBytes stands for an absent member, so the library sees no buffer at all rather
  // than an empty one.
  return text ? host_bytes(*text) : HostBytes{};
}

// Builds an output line: members in a fixed order, the library's texts spliced in as they
// came so that they stay byte for byte the same.
class OutputLine {
 public:
  // Every line begins with "line" and "op", which is why key() can always prefix a comma.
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
  // Moves the buffer out, so each OutputLine produces exactly one line.
  std::string finish() { return std::move(out_) + "}"; }

 private:
  void key(std::string_view name) {
    out_ += ",";
    string(name);
    out_ += ":";
  }
  void string(std::string_view value) {
    // Serializing a Boost.JSON string yields a quoted and escaped JSON string.
    out_ += boost::json::serialize(boost::json::string_view(value.data(), value.size()));
  }
  std::string out_;
};

// A code, an event id when the call wrote one, and the call's text as an error.
// "expected event 3, got 4" when a line names the id its event must get and got another.
std::optional<std::string> event_mismatch(std::optional<std::uint64_t> expected,
                                          std::optional<std::uint64_t> event) {
  // Nothing is reported when the line named no id or the ids agree. An expected id of 3 with no
  // event gives "expected event 3, got none".
  if (!expected || event == expected) return std::nullopt;
  return "expected event " + std::to_string(*expected) + ", got " +
         (event ? std::to_string(*event) : std::string("none"));
}

// Members are written in the order code, event, error, mismatch. The resulting PlayedLine carries
// no outcome, and its event is 0.
PlayedLine finish_with_error(OutputLine& out, const HostAnswer& answer,
                             std::optional<std::uint64_t> event = std::nullopt,
                             std::optional<std::uint64_t> expected_event = std::nullopt) {
  out.number("code", answer.code);
  if (event) out.id("event", *event);
  if (answer.text) out.raw("error", *answer.text);
  std::optional<std::string> mismatch = event_mismatch(expected_event, event);
  if (mismatch) out.text("mismatch", *mismatch);
  return PlayedLine{out.finish(), mismatch, std::nullopt, 0};
}

// An event id for a call that succeeded.
std::optional<std::uint64_t> event_if_ok(const HostAnswer& answer, std::uint64_t event) {
  // A failed call's event output is not reported, so an expected id then mismatches as "none".
  return answer.code == MOBREL_OK ? std::optional(event) : std::nullopt;
}

// The call's decision as the library's decision text gives it.
RecordedDecision recorded_decision(EventId id, Outcome outcome, std::string_view text) {
  // If the decision text is missing or is not a JSON object, the verdict carries only the outcome.
  RecordedDecision out{id, Verdict{outcome, std::nullopt, {}}, std::nullopt};
  boost::system::error_code ec;
  const boost::json::value document = boost::json::parse(text, ec);
  if (ec || !document.is_object()) return out;
  const boost::json::object& object = document.get_object();
  if (const auto* reason = object.if_contains("reason"); reason && reason->is_string())
    out.verdict.reason = std::string(reason->get_string());
  if (const auto* rule = object.if_contains("rule_id"); rule && rule->is_string())
    out.verdict.rule_id = std::string(rule->get_string());
  // An id small enough for a signed integer is read as one.
  if (const auto* approval = object.if_contains("approval_event_id"); approval) {
    // A non-negative id that fits is parsed as int64, so both integer kinds are checked.
    if (approval->is_uint64()) out.approval = approval->get_uint64();
    if (approval->is_int64() && approval->get_int64() >= 0)
      out.approval = static_cast<EventId>(approval->get_int64());
  }
  return out;
}

// Maps the library's code to an outcome name. Any other code is reported as "error".
std::string_view outcome_of(std::int32_t code) {
  switch (code) {
    case MOBREL_OK:
      return outcome_name(Outcome::Allow);
    case MOBREL_DENIED:
      return outcome_name(Outcome::Deny);
    case MOBREL_ESCALATED:
      return outcome_name(Outcome::Escalate);
    default:
      return "error";
  }
}

}  // namespace

std::optional<std::string> SessionPlayer::load_policy(std::string_view yaml) {
  HostAnswer answer = calls_.load_policies_yaml(host_bytes(yaml));
  if (answer.code == MOBREL_OK) return std::nullopt;
  // The library's own error text is used when it gives one. Otherwise a generic message naming the
  // byte limit is returned.
  if (answer.text) return std::move(*answer.text);
  return "the library refused the document (over " + std::to_string(MOBREL_MAX_BYTES) + " bytes)";
}

PlayedLine SessionPlayer::play(std::size_t line, const SessionCall& call) {
  OutputLine out(line, op_name(call));
  if (const auto* policy = std::get_if<PolicyCall>(&call))
    return finish_with_error(out, calls_.load_policies_yaml(host_bytes(policy->yaml)));
  if (const auto* reg = std::get_if<RegisterCall>(&call))
    return finish_with_error(
        out, calls_.register_tool(host_bytes(reg->tool), bytes_or_null(reg->definition)));
  if (const auto* ingest = std::get_if<IngestCall>(&call)) {
    std::uint64_t event = 0;
    const HostAnswer answer = calls_.ingest(host_bytes(ingest->content), ingest->trust,
                                            bytes_or_null(ingest->metadata), event);
    return finish_with_error(out, answer, event_if_ok(answer, event), ingest->event);
  }
  if (const auto* propose = std::get_if<ProposeCall>(&call)) {
    std::uint64_t event = 0;
    // An empty source list is passed as a null pointer with a size of 0.
    HostAnswer answer = calls_.propose(host_bytes(propose->tool), bytes_or_null(propose->params),
                                       bytes_or_null(propose->call_text),
                                       propose->sources.empty() ? nullptr : propose->sources.data(),
                                       propose->sources.size(), event);
    out.number("code", answer.code);
    // A rejected call has no event, so "event" is left out of its line and is not compared against
    // an expected id.
    if (answer.code != MOBREL_REJECTED) out.id("event", event);
    const std::string_view outcome = outcome_of(answer.code);
    out.text("outcome", outcome);
    if (answer.text) out.raw(answer.code == MOBREL_REJECTED ? "error" : "decision", *answer.text);
    std::optional<std::string> mismatch = event_mismatch(
        propose->event, answer.code == MOBREL_REJECTED ? std::nullopt : std::optional(event));
    if (propose->expect) {
      const std::string_view expected = outcome_name(*propose->expect);
      out.text("expect", expected);
      // An event-id mismatch takes precedence over an outcome mismatch, but "expect" is printed
      // either way.
      if (!mismatch && expected != outcome)
        mismatch = "expected " + std::string(expected) + ", got " + std::string(outcome);
    }
    if (mismatch) out.text("mismatch", *mismatch);
    std::optional<Outcome> played;
    if (answer.code != MOBREL_REJECTED) {
      played = outcome_named(outcome);
      // Only calls that were not rejected are kept as decisions. A missing decision text becomes
      // "", which leaves the verdict bare.
      decisions_.push_back(recorded_decision(event, *played, answer.text.value_or("")));
    }
    return PlayedLine{out.finish(), mismatch, played, event};
  }
  if (const auto* result = std::get_if<ResultCall>(&call)) {
    std::uint64_t event = 0;
    const HostAnswer answer =
        calls_.record_result(result->call, host_bytes(result->output), result->status, event);
    return finish_with_error(out, answer, event_if_ok(answer, event), result->event);
  }
  if (const auto* label = std::get_if<LabelCall>(&call))
    return finish_with_error(out, calls_.set_label(label->event, host_bytes(label->label)));
  if (const auto* traced = std::get_if<TracedCall>(&call)) {
    std::int32_t flag = 0;
    const HostAnswer answer = calls_.is_traced(traced->event, host_bytes(traced->label), flag);
    if (answer.code != MOBREL_OK) return finish_with_error(out, answer);
    // On success, the line holds the code and the library's traced flag, written as a number.
    out.number("code", answer.code).number("traced", flag);
    return PlayedLine{out.finish(), std::nullopt, std::nullopt, 0};
  }
  if (const auto* approve = std::get_if<ApproveCall>(&call)) {
    std::uint64_t event = 0;
    const HostAnswer answer =
        calls_.approve(approve->call, approve->trust, host_bytes(approve->approver), event);
    return finish_with_error(out, answer, event_if_ok(answer, event));
  }
  // This is the only alternative left after the checks above, so std::get cannot throw.
  const auto& explain = std::get<ExplainCall>(call);
  std::string explanation;
  const HostAnswer answer = calls_.explain(explain.event, explanation);
  if (answer.code != MOBREL_OK) return finish_with_error(out, answer);
  out.number("code", answer.code);
  // The explanation is already JSON text from the library, so it is spliced in raw.
  out.raw("explanation", explanation);
  return PlayedLine{out.finish(), std::nullopt, std::nullopt, 0};
}

void SessionPlayer::export_graph(std::ostream& out) const {
  write_graph_with_decisions(engine_.store(), decisions_, out);
}

std::string SessionPlayer::traced_argument_lines() const {
  std::string out;
  const auto& rules = engine_.rules();
  // If no rule traces arguments, the output is empty and explain is never called.
  if (std::none_of(rules.begin(), rules.end(),
                   [](const PolicyRule& rule) { return rule.when.argument_from.has_value(); }))
    return out;
  const EventStore& store = engine_.store();
  // Only tool-call events with at least one traced argument produce a line. Each line ends with a
  // line feed.
  for (const EventRecord& record : store.records()) {
    if (record.payload.kind() != EventKind::ToolCall) continue;
    const EventId id = record.id;
    std::optional<Explanation> explanation = engine_.explain(id);
    if (!explanation || explanation->traced_arguments.empty()) continue;
    json::JsonWriter line;
    line.begin_object().key("entry").string("arguments").key("id").unsigned_integer(id);
    line.key("traced_arguments").begin_array();
    for (const TracedArgument& argument : explanation->traced_arguments)
      line.begin_object()
          .key("label")
          .string(argument.label)
          .key("path")
          .string(argument.path)
          .key("piece")
          .string(argument.piece)
          .key("source")
          .unsigned_integer(argument.source)
          .end_object();
    out += line.end_array().end_object().take();
    out += '\n';
  }
  return out;
}

}  // namespace mobrel::cli
