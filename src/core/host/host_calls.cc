/*
 * Carries each host call into the engine. Each method checks the host's ranges and codes before it
 * takes the lock, calls the engine, and then asks journal_refusal, so a call whose journal write
 * failed answers as rejected even when the engine did the work. Out-parameters are written only
 * after that check passes. Answers are a status code and, when there is more to say, JSON built
 * with JsonWriter.
 */
#include "mobrel/host_calls.h"

#include <span>

#include "host/host_bytes.h"
#include "host/host_json.h"
#include "mobrel/engine_options.h"
#include "mobrel/json/json_writer.h"
#include "mobrel/limits.h"

namespace mobrel {
namespace {

using host::kMaxBytes;

// A rejection with a message carries it as an object with one "error" key; the other helpers carry
// no body.
HostAnswer rejected() { return {MOBREL_REJECTED, std::nullopt}; }
HostAnswer rejected(std::string_view error) { return {MOBREL_REJECTED, error_json(error)}; }
HostAnswer ok() { return {MOBREL_OK, std::nullopt}; }

// A call on an engine whose journal can no longer be written is refused: it is not in the
// session's record.
std::optional<HostAnswer> journal_refusal(const Engine& engine) {
  // A non-null journal_error means the journal failed, and its message becomes the rejection.
  if (const std::string* error = engine.journal_error()) return rejected(*error);
  return std::nullopt;
}

// host::bytes_of does not check the length, so range_ok must pass first.
std::span<const std::uint8_t> bytes_of(HostBytes range) {
  return host::bytes_of(range.ptr, range.len);
}
bool range_ok(HostBytes range) { return host::range_ok(range.ptr, range.len); }

}  // namespace

std::string error_json(std::string_view message) {
  json::JsonWriter writer;
  writer.begin_object().key("error").string(message).end_object();
  return writer.take();
}

// allowed is always false here. The outcome key appears only for Escalate, and rule_id is null
// when no rule decided. For example, a Deny with reason "x" and no rule gives
// {"allowed":false,"reason":"x","rule_id":null}.
std::string decision_json(const Verdict& verdict) {
  json::JsonWriter writer;
  writer.begin_object().key("allowed").boolean(false);
  if (verdict.outcome == Outcome::Escalate) writer.key("outcome").string("escalate");
  writer.key("reason").string(verdict.reason).key("rule_id");
  if (verdict.rule_id) {
    writer.string(*verdict.rule_id);
  } else {
    writer.null();
  }
  return writer.end_object().take();
}

std::string approved_decision_json(EventId approval_event) {
  json::JsonWriter writer;
  writer.begin_object()
      .key("allowed")
      .boolean(true)
      .key("approval_event_id")
      .unsigned_integer(approval_event);
  return writer.end_object().take();
}

// traced_arguments is left out when empty and viewer_url when unset; trace_chain is always
// written, empty or not.
std::string explanation_json(const Explanation& explanation) {
  json::JsonWriter writer;
  writer.begin_object().key("text").string(explanation.summary).key("trace_chain").begin_array();
  for (EventId id : explanation.chain) writer.unsigned_integer(id);
  writer.end_array();
  if (!explanation.traced_arguments.empty()) {
    writer.key("traced_arguments").begin_array();
    for (const TracedArgument& traced : explanation.traced_arguments)
      writer.begin_object()
          .key("event_id")
          .unsigned_integer(traced.source)
          .key("label")
          .string(traced.label)
          .key("path")
          .string(traced.path)
          .key("value")
          .string(traced.piece)
          .end_object();
    writer.end_array();
  }
  if (explanation.viewer_url) writer.key("viewer_url").string(*explanation.viewer_url);
  return writer.end_object().take();
}

// Errors from parsing the options and from opening the engine both come back as error JSON.
std::variant<Engine, std::string> engine_from_options(HostBytes options) {
  if (!range_ok(options)) return error_json("invalid options length");
  std::span<const std::uint8_t> bytes = bytes_of(options);
  auto parsed = parse_engine_options({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (const std::string* error = std::get_if<std::string>(&parsed)) return error_json(*error);
  auto made = Engine::open(InputMode::AllSession, std::get<EngineOptions>(parsed));
  if (const std::string* error = std::get_if<std::string>(&made)) return error_json(*error);
  return std::move(std::get<Engine>(made));
}

HostAnswer HostCalls::load_policies_yaml(HostBytes yaml) {
  if (!range_ok(yaml)) return rejected();
  std::span<const std::uint8_t> bytes = bytes_of(yaml);
  auto guard = lock();
  auto result =
      engine_.load_policies_yaml({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (const std::string* message = std::get_if<std::string>(&result)) return rejected(*message);
  // Asked after the load, so a failed journal write turns a good load into a rejection carrying
  // the journal's message.
  if (auto refused = journal_refusal(engine_)) return *refused;
  return ok();
}

HostAnswer HostCalls::ingest(HostBytes content, std::uint32_t trust_level, HostBytes metadata,
                             std::uint64_t& event_id) {
  // The checks run in order, so the first bad argument names the error.
  if (!range_ok(content)) return rejected("invalid content length");
  std::optional<TrustLevel> trust = trust_level_from_code(trust_level);
  if (!trust) return rejected("invalid trust_level");
  if (!range_ok(metadata)) return rejected("invalid metadata length");
  // Metadata that read_metadata cannot read reaches the engine as a null pointer; the call is not
  // rejected for it.
  std::optional<Metadata> read = host::read_metadata(bytes_of(metadata));
  auto guard = lock();
  const EventId id = engine_.ingest(bytes_of(content), *trust, read ? &*read : nullptr);
  if (auto refused = journal_refusal(engine_)) return *refused;
  // Written only after the journal check, so a refused call leaves the caller's event_id as it
  // was.
  event_id = id;
  return ok();
}

HostAnswer HostCalls::register_tool(HostBytes name, HostBytes definition) {
  // A bad definition range is rejected with no message body.
  if (!range_ok(definition)) return rejected();
  // A name that is no text must not register the empty name in its place: a later call
  // with the same bytes would then pass as that tool.
  if (name.len > kMaxBytes) return rejected("invalid tool name");
  host::HostToolName decoded = host::decode_tool_name(name.ptr, name.len);
  if (decoded.undecodable) return rejected("invalid tool name");
  ToolEntry entry = host::read_tool_definition(bytes_of(definition));
  auto guard = lock();
  engine_.register_tool(std::move(decoded.text), std::move(entry));
  if (auto refused = journal_refusal(engine_)) return *refused;
  return ok();
}

HostAnswer HostCalls::propose(HostBytes tool, HostBytes params, HostBytes call_text,
                              const std::uint64_t* input_sources, std::size_t input_sources_len,
                              std::uint64_t& event_id) {
  // decode_tool_name does not check the length, so it is checked here. call_text that does not
  // decode becomes an absent text and does not reject the call.
  if (tool.len > kMaxBytes || !range_ok(params)) return rejected("invalid tool or params length");
  host::HostToolName name = host::decode_tool_name(tool.ptr, tool.len);
  std::optional<std::string> text = host::decode_text(call_text.ptr, call_text.len);
  // A null source array is allowed only with length 0.
  if (input_sources_len > host::kMaxInputSources ||
      (input_sources == nullptr && input_sources_len != 0))
    return rejected("invalid input_sources length");
  std::optional<std::span<const EventId>> sources;
  // Length 0 leaves sources absent rather than an empty span.
  if (input_sources_len != 0) sources = std::span(input_sources, input_sources_len);

  auto guard = lock();
  Decision decision =
      engine_.propose(name.text, bytes_of(params), text, sources,
                      name.undecodable ? ToolNaming::Undecodable : ToolNaming::Text);
  if (auto refused = journal_refusal(engine_)) return *refused;
  // Set for every outcome, denied and escalated ones included, once the journal check passes.
  event_id = decision.event_id;
  switch (decision.verdict.outcome) {
    case Outcome::Escalate:
      return {MOBREL_ESCALATED, decision_json(decision.verdict)};
    case Outcome::Deny:
      return {MOBREL_DENIED, decision_json(decision.verdict)};
    // Covers every outcome but Escalate and Deny. When the call went through by an approval, the
    // OK answer names that approval event.
    default:
      if (decision.approval_event)
        return {MOBREL_OK, approved_decision_json(*decision.approval_event)};
      return ok();
  }
}

HostAnswer HostCalls::record_result(std::uint64_t call_event_id, HostBytes output,
                                    std::int32_t status, std::uint64_t& event_id) {
  if (!range_ok(output)) return rejected("invalid output length");
  auto guard = lock();
  const EventId id = engine_.record_result(call_event_id, bytes_of(output), status);
  if (auto refused = journal_refusal(engine_)) return *refused;
  event_id = id;
  return ok();
}

HostAnswer HostCalls::approve(std::uint64_t call_event_id, std::uint32_t trust_level,
                              HostBytes approver, std::uint64_t& event_id) {
  if (!range_ok(approver)) return rejected("invalid approver length");
  const std::optional<TrustLevel> trust = trust_level_from_code(trust_level);
  // An unknown code gives nullopt, which equals neither level, so it is rejected here as well.
  if (trust != TrustLevel::User && trust != TrustLevel::Operator)
    return rejected("approvals come from trust user or operator");
  std::optional<std::string> name = host::decode_text(approver.ptr, approver.len);
  if (!name || name->empty()) return rejected("invalid approver");
  std::variant<EventId, ApprovalRefusal> result;
  {
    auto guard = lock();
    result = engine_.approve(call_event_id, *trust, *name);
  }
  // The journal is asked only when the approval was recorded; refusals from the engine map
  // straight to answers.
  if (const EventId* id = std::get_if<EventId>(&result)) {
    if (auto refused = journal_refusal(engine_)) return *refused;
    event_id = *id;
    return ok();
  }
  const std::string call = std::to_string(call_event_id);
  switch (std::get<ApprovalRefusal>(result)) {
    // Only a missing event gives NOT_FOUND. The other refusals name the call, for example "call 7
    // is already approved".
    case ApprovalRefusal::NoSuchEvent:
      return {MOBREL_NOT_FOUND, error_json("event not found")};
    case ApprovalRefusal::AlreadyApproved:
      return rejected("call " + call + " is already approved");
    case ApprovalRefusal::Trust:
      return rejected("approvals come from trust user or operator");
    // Falls through to the last return, which also catches any value not listed.
    case ApprovalRefusal::NotEscalated:
      break;
  }
  return rejected("event " + call + " is not an escalated call");
}

HostAnswer HostCalls::set_label(std::uint64_t event_id, HostBytes label) {
  // A null, oversized or non-UTF-8 label becomes the empty label; the call is never rejected for
  // it.
  std::string text = host::decode_text_or_empty(label.ptr, label.len);
  auto guard = lock();
  engine_.set_label(event_id, text);
  if (auto refused = journal_refusal(engine_)) return *refused;
  return ok();
}

HostAnswer HostCalls::is_traced(std::uint64_t event_id, HostBytes label, std::int32_t& traced) {
  std::string text = host::decode_text_or_empty(label.ptr, label.len);
  auto guard = lock();
  // Answers 1 or 0 and returns OK without asking journal_error.
  traced = engine_.is_traced_to(event_id, text) ? 1 : 0;
  return ok();
}

HostAnswer HostCalls::explain(std::uint64_t event_id, std::string& explanation) {
  std::optional<Explanation> found;
  bool held = true;
  {
    auto guard = lock();
    found = engine_.explain(event_id);
    // None for a missing event, or for one whose text would pass the limit.
    if (!found) held = engine_.explanation_bytes(event_id).has_value();
  }
  // explain gives nothing both for a missing event and for one whose text is over the limit. A
  // size from explanation_bytes means the event exists, so the answer is REJECTED with the limit
  // in its message; otherwise it is NOT_FOUND.
  if (!found && held)
    return {MOBREL_REJECTED, error_json("explanation longer than " +
                                        std::to_string(kMaxExplanationBytes) + " bytes")};
  if (!found) return {MOBREL_NOT_FOUND, error_json("event not found")};
  explanation = explanation_json(*found);
  return ok();
}

}  // namespace mobrel
// The build fails if the C header's approval window and the engine's constant ever differ.
static_assert(MOBREL_APPROVAL_WINDOW_MS == mobrel::kApprovalWindowMs);
