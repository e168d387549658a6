/*
 * The engine records a session's events (incoming content, proposed tool calls, approvals and tool
 * results) in a store, labels them through a trace index, and judges each proposed call against
 * policy rules and optional Datalog rules. propose() interns and hashes the call, records it with
 * the session's inputs, finds the tool's rules and judges it; an escalated call may be lifted by
 * an open approval that approve() recorded earlier for identical parameters. Every recording goes
 * through store_and_notify, which writes the journal and the sink, and then through
 * finish_recording or, for approvals, its own version of those steps. Each change ends with
 * commit_journal. Rules using argument_from must be loaded before any event is recorded, because
 * content is only indexed while that tracking is on.
 */
#include "mobrel/engine.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "datalog/param_pairs.h"
#include "json/json_reader.h"
#include "mobrel/limits.h"
#include "mobrel/policy/defaults.h"
#include "mobrel/policy/evaluator.h"
#include "mobrel/policy/loader.h"
#include "mobrel/vocabulary.h"
#include "policy/argument_trace.h"
#include "scan/patterns.h"

namespace mobrel {
namespace {

// Reinterprets the bytes as characters without copying, so the view lives only as long as the
// caller's span.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Twenty characters hold every decimal value up to 2^64 - 1. The digits are appended straight from
// the stack buffer, e.g. 1234 appends "1234".
void append_decimal(std::string& out, EventId id) {
  char digits[20];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, id).ptr);
}

// A null map and a missing key both give an empty view. A found value is a view into the map's
// string, valid only while the map is unchanged.
std::string_view metadata_value(const Metadata* metadata, std::string_view key) {
  if (!metadata) return {};
  auto it = metadata->find(key);
  return it == metadata->end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace

// Top-level member names of a JSON object, each once, in ascending byte order; empty when
// the bytes are not one JSON object. The names are looked up in the store without owned
// copies: views into the parameters, or into a reused buffer for names with escapes.
// With `pairs`, the same pass also reads the members' values for the Datalog rules.
TextList Engine::param_keys_of(std::span<const std::uint8_t> params, ParamPairs* pairs) {
  // Both readers refill key_views_ and may write escaped names into decoded_keys_, so the views
  // stay valid only until the next call reuses those buffers.
  if (pairs != nullptr) {
    std::vector<json::ScalarValue> values;
    json::top_level_members(as_text(params), key_views_, decoded_keys_, values);
    *pairs = detail::param_pairs_of(key_views_, values);
  } else {
    json::top_level_key_views(as_text(params), key_views_, decoded_keys_);
  }
  // Calls often repeat the names of the call before, written in the same order: then there is
  // nothing to sort or look up. Otherwise the sorted names may still be those of the call
  // before: compared, not looked up.
  if (!last_written_known_ || !std::ranges::equal(key_views_, last_written_keys_)) {
    // The written order is saved before sorting, because the fast path compares the next call's
    // names as the parameters list them.
    remember_written_keys();
    // Sorting, then removing adjacent duplicates, leaves each name once, e.g. written b,a,b
    // becomes a,b.
    std::sort(key_views_.begin(), key_views_.end());
    key_views_.erase(std::unique(key_views_.begin(), key_views_.end()), key_views_.end());
    // The list is interned again only when the sorted set differs from the cached one. Written b,a
    // after a,b reaches this point, but the comparison succeeds and nothing is interned.
    if (!std::equal(key_views_.begin(), key_views_.end(), last_param_keys_.begin(),
                    last_param_keys_.end(),
                    [](std::string_view name, const Text& kept) { return name == kept.view(); }))
      last_param_keys_ = store_.intern_list(key_views_);
  }
  // A buffer sized for a large document is not kept for the rest of the session.
  constexpr std::size_t kKeptBuffer = 64 * 1024;
  // Swapping with a fresh object releases the capacity, which clear() would keep; the next large
  // document regrows it.
  if (decoded_keys_.capacity() > kKeptBuffer) std::string().swap(decoded_keys_);
  if (key_views_.capacity() * sizeof(std::string_view) > kKeptBuffer)
    std::vector<std::string_view>().swap(key_views_);
  // Consecutive calls with the same set of names return the same cached interned list.
  return last_param_keys_;
}

// Sets the flag that lets the next call skip sorting. When it is false, the next call always takes
// the sorting path.
void Engine::remember_written_keys() {
  // Many or long names are not kept: a large document is not worth comparing with.
  constexpr std::size_t kNames = 32;
  constexpr std::size_t kBytes = 4096;
  std::size_t bytes = 0;
  for (std::string_view name : key_views_) bytes += name.size();
  // More than 32 names, or names totalling over 4096 bytes (e.g. two names of 3000 bytes), switch
  // the comparison off.
  last_written_known_ = key_views_.size() <= kNames && bytes <= kBytes;
  // Assigned in place, so that calls alternating between a few sets of names reuse the room.
  if (last_written_known_)
    last_written_keys_.assign(key_views_.begin(), key_views_.end());
  else
    last_written_keys_.clear();
}

// Interns only when the name differs from the previous call's, so a run of calls to one tool
// reuses one Text.
Text Engine::tool_text(std::string_view tool) {
  // Likewise for the tool's name.
  if (last_tool_.view() != tool) last_tool_ = store_.intern(tool);
  return last_tool_;
}

// Delegates to the rule-taking constructor with the rule set from default_rules().
Engine::Engine(InputMode input_mode, Clock clock)
    : Engine(input_mode, default_rules(), std::move(clock)) {}

Engine Engine::new_with_policies(InputMode input_mode, std::vector<PolicyRule> rules, Clock clock) {
  return Engine(input_mode, std::move(rules), std::move(clock));
}

// builtin_rules chooses between the default rules and an empty list. Both option fields are copied
// after construction.
Engine Engine::from_options(InputMode input_mode, const EngineOptions& options, Clock clock) {
  Engine engine = options.builtin_rules ? Engine(input_mode, std::move(clock))
                                        : Engine(input_mode, {}, std::move(clock));
  engine.finding_labels_ = options.finding_labels;
  engine.enforce_approval_from_ = options.enforce_approval_from;
  return engine;
}

// The sink starts as a no-op, so store_and_notify can call it without a null check.
Engine::Engine(InputMode input_mode, std::vector<PolicyRule> rules, Clock clock)
    : store_(std::move(clock)),
      rules_(std::move(rules)),
      sink_(std::make_unique<NoOpSink>()),
      input_mode_(input_mode) {
  track_argument_labels(rules_);  // nothing is recorded yet, so it cannot fail
}

// Returns the number of rules parsed, or an error text. A parse error leaves the rules, the cache
// and the journal unchanged.
std::variant<std::size_t, std::string> Engine::load_policies_yaml(std::string_view bytes) {
  LoadResult result = parse_policy_yaml(bytes);
  if (const LoadError* error = std::get_if<LoadError>(&result)) return error->to_string();
  auto& loaded = std::get<std::vector<PolicyRule>>(result);
  // A document replayed from the journal is matched by its exact bytes and counted, but adds
  // nothing, because replay already added its rules. Each match consumes one copy in the multiset,
  // so loading the same bytes again after that adds the rules anew.
  if (!resumed_documents_.empty())
    if (auto again = resumed_documents_.find(std::string(bytes));
        again != resumed_documents_.end()) {
      resumed_documents_.erase(again);
      return loaded.size();
    }
  // Label tracking is checked before the rules are appended, so a document refused for
  // argument_from leaves the rule list untouched.
  if (std::optional<std::string> error = track_argument_labels(loaded)) return *error;
  rules_.insert(rules_.end(), std::make_move_iterator(loaded.begin()),
                std::make_move_iterator(loaded.end()));
  // The per-tool cache is built from rules_ and registry_, so it is cleared whenever either
  // changes; register_tool does the same.
  tool_rules_.clear();
  // The document is journaled only after it loaded, so a replay loads the same bytes in the same
  // order.
  if (journal_) {
    journal_->add_policies(bytes);
    commit_journal();
  }
  return loaded.size();
}

// Collects every argument_from label of the added rules. With none, nothing changes and no error
// is returned.
std::optional<std::string> Engine::track_argument_labels(const std::vector<PolicyRule>& added) {
  std::vector<std::string> labels;
  for (const PolicyRule& rule : added)
    if (rule.when.argument_from)
      labels.insert(labels.end(), rule.when.argument_from->begin(), rule.when.argument_from->end());
  if (labels.empty()) return std::nullopt;
  // Content recorded before any rule asked was not indexed: its values could not be found.
  if (!indexing_content_ && store_.size() != 0)
    return std::string(
        "argument_from needs the session's content from its start: load this document before "
        "the engine records any event");
  // Once on, indexing stays on; later documents only add labels to track.
  indexing_content_ = true;
  provenance_.track_labels(labels);
  return std::nullopt;
}

// Content is only indexed while argument tracking is on. Before that, this does nothing.
void Engine::index_content(EventId id, std::span<const std::uint8_t> content,
                           ContentOrigin origin) {
  if (indexing_content_) provenance_.add_content(id, content, origin);
}

// A null Datalog pointer means no Datalog rules are set. Rules that never read arguments are
// evaluated without parsing the parameters into argument facts.
Verdict Engine::judge(const ToolRules& tool_rules, EventId id, std::span<const std::uint8_t> params,
                      ParamPairs param_pairs, std::optional<TrustLevel> approved_by) {
  const std::vector<DatalogRule>* datalog = datalog_rules_.empty() ? nullptr : &datalog_rules_;
  const ApprovalCover approvals{approved_by, enforce_approval_from_};
  if (!tool_rules.reads_arguments())
    return evaluate_for_tool(tool_rules, id, store_, trace_, session_summary_, datalog,
                             std::move(param_pairs), nullptr, approvals);
  // The parameters are parsed into arguments and linked with the recorded content in provenance_,
  // so rules can ask which earlier content an argument's value came from.
  detail::CallArguments arguments(as_text(params));
  detail::ArgumentTrace facts(arguments, provenance_);
  Verdict verdict = evaluate_for_tool(tool_rules, id, store_, trace_, session_summary_, datalog,
                                      std::move(param_pairs), &facts, approvals);
  // Traced arguments are kept per call id only when the tool's rules name labels and something was
  // found; explain() later attaches them.
  if (!tool_rules.traced_labels().empty()) {
    std::vector<TracedArgument> traced = facts.all_traced(tool_rules.traced_labels());
    if (!traced.empty()) traced_arguments_.emplace(id, std::move(traced));
  }
  return verdict;
}

// In ExplicitOnly mode only the caller's sources are inputs, and there are none when they are
// absent.
InputList Engine::session_inputs(std::optional<std::span<const EventId>> explicit_sources) const {
  InputList inputs;
  if (input_mode_ == InputMode::ExplicitOnly) {
    if (explicit_sources)
      for (EventId id : *explicit_sources) inputs.push_back(id);
    return inputs;
  }
  // Session ids are the store's ids in order, so the session is the leading run of ids
  // and is appended as one run.
  if (session_events_.after_run().empty())
    inputs.push_run(session_events_.leading_run());
  else
    for (EventId id : session_events_) inputs.push_back(id);
  // Explicit sources already in the session are skipped, and a repeated explicit id is added once.
  // For example, session 0,1,2 with explicit 2,5,5 gives 0,1,2,5.
  if (input_mode_ == InputMode::SessionAndExplicit && explicit_sources) {
    std::unordered_set<EventId> present(session_events_.begin(), session_events_.end());
    for (EventId id : *explicit_sources)
      if (present.insert(id).second) inputs.push_back(id);
  }
  return inputs;
}

// Inserts the event, journals it with its integrity digest, then hands the sink the record and the
// raw bytes tagged with the kind's numeric value. Replay passes empty raw bytes.
EventId Engine::store_and_notify(const EventPayload& payload, InputList inputs,
                                 std::span<const std::uint8_t> raw) {
  const auto kind = static_cast<std::uint8_t>(kind_of(payload));
  const EventId id = store_.insert(payload, std::move(inputs));
  if (journal_) journal_->add_event(*store_.find(id), *store_.integrity(id));
  sink_->event_recorded(*store_.find(id));
  sink_->content_recorded(id, kind, raw);
  return id;
}

// Used for every recorded event except approvals. Appending to session_events_ here makes the
// session's order the order of recording.
void Engine::finish_recording(EventId id, const LabelSet& own_labels) {
  // Own labels are merged, never replacing a label the host attached to this id before it
  // was recorded; propagating then also reaches events that named this id in advance.
  trace_.merge_into(id, own_labels);
  trace_.propagate(id, store_);
  // Only non-empty label sets are journaled; replay reads them from the line right after the
  // event.
  if (journal_ && !own_labels.empty())
    journal_->add_labels(id, std::vector<std::string>(own_labels.begin(), own_labels.end()));
  session_events_.push_back(id);
  session_summary_.add(store_.find(id));
}

EventId Engine::ingest(std::span<const std::uint8_t> content, TrustLevel trust,
                       const Metadata* metadata) {
  ContentPayload payload;
  payload.channel = store_.intern(metadata_value(metadata, "channel"));
  // sender wins whenever the key is present, even with an empty value. Only without it is
  // sender_id used, and with neither the sender is the empty text.
  payload.sender = store_.intern(metadata && metadata->contains("sender")
                                     ? metadata_value(metadata, "sender")
                                     : metadata_value(metadata, "sender_id"));
  payload.content_hash = blake3_digest(content);
  payload.content_len = capped_length(content.size());
  payload.trust = trust;

  const EventId id = store_and_notify(payload, session_inputs(std::nullopt), content);
  LabelSet own;
  // External and Unknown trust both mark the content external; other levels add no own label.
  if (trust == TrustLevel::External || trust == TrustLevel::Unknown) own.emplace("external");
  finish_recording(id, own);
  index_content(id, content, ContentOrigin::for_trust(trust));
  // One commit covers the event, its labels and nothing else pending.
  commit_journal();
  return id;
}

Decision Engine::propose(std::string_view tool, std::span<const std::uint8_t> params,
                         std::optional<std::string_view> call_text,
                         std::optional<std::span<const EventId>> explicit_sources,
                         ToolNaming naming) {
  // The parameters are parsed once: for their names, and for the Datalog rules if any.
  ParamPairs param_pairs;
  ToolCallPayload payload;
  payload.tool = tool_text(tool);
  // Without Datalog rules the values are not read, and param_pairs stays empty.
  payload.param_keys = param_keys_of(params, datalog_rules_.empty() ? nullptr : &param_pairs);
  // An absent call text is stored as the interned empty text.
  payload.call_text = store_.intern(call_text.value_or(""));
  payload.params_hash = blake3_digest(params);
  payload.params_len = capped_length(params.size());

  const EventId id = store_and_notify(payload, session_inputs(explicit_sources), params);
  // A call carries no own labels. Host labels set in advance are still merged.
  finish_recording(id, {});

  // An undecodable tool name skips the rule lookup and is judged as an unregistered tool.
  const ToolRules* tool_rules =
      naming == ToolNaming::Undecodable ? nullptr : tool_rules_.find(tool, rules_, registry_);
  Verdict verdict = tool_rules == nullptr ? unregistered_tool_verdict(tool)
                                          : judge(*tool_rules, id, params, std::move(param_pairs));
  std::optional<EventId> approval;
  // An approval is tried only for an escalated call that has rules. use_approval may replace the
  // verdict in place.
  if (verdict.outcome == Outcome::Escalate && tool_rules != nullptr)
    approval = use_approval(*tool_rules, id, payload.tool, payload.params_hash, params, verdict);
  // The id is remembered as escalated only when the final verdict is still Escalate; approve()
  // refuses calls not in this set.
  if (verdict.outcome == Outcome::Escalate) escalated_.insert(id);
  if (journal_) {
    journal_->add_decision(id, verdict, approval);
    if (!commit_journal())  // a call that is not in the record is not allowed
      verdict = Verdict{Outcome::Deny, std::string("journal"), *journal_->error()};
  }
  return Decision{id, std::move(verdict), approval};
}

// Open approvals are keyed by parameter digest, so only approvals of byte-identical parameters are
// candidates, and the tool must match too.
std::optional<EventId> Engine::use_approval(const ToolRules& tool_rules, EventId id,
                                            const Text& tool, const Digest& params_hash,
                                            std::span<const std::uint8_t> params,
                                            Verdict& verdict) {
  auto open = open_approvals_.find(params_hash);
  if (open == open_approvals_.end()) return std::nullopt;
  std::vector<EventId>& calls = open->second;
  // Lapsed approvals are dropped, so that each is looked at past its window only once.
  const std::uint64_t now = store_.now_ms();
  // An approval lapses only when now is past its time by more than kApprovalWindowMs. A clock
  // reading earlier than the approval keeps it.
  std::erase_if(calls, [&](EventId call) {
    const std::uint64_t at = approvals_.at(call).approved_at_ms;
    return now > at && now - at > kApprovalWindowMs;
  });
  std::optional<EventId> used;
  // The oldest approval of each trust level is tried: judging again under another approval
  // of a level already tried gives the same verdict.
  std::uint32_t tried = 0;
  for (auto it = calls.begin(); it != calls.end(); ++it) {
    Approval& approval = approvals_.at(*it);
    // One bit per trust level, taken from the level's numeric value.
    const std::uint32_t bit = std::uint32_t{1} << static_cast<std::uint32_t>(approval.trust);
    if (approval.tool != tool || (tried & bit) != 0) continue;
    tried |= bit;
    // The pairs are parsed again for each attempt, because judge consumes them.
    ParamPairs pairs = datalog_rules_.empty() ? ParamPairs{} : datalog_param_pairs(as_text(params));
    Verdict again = judge(tool_rules, id, params, std::move(pairs), approval.trust);
    if (again.outcome == Outcome::Escalate) continue;  // no rule this level may lift
    verdict = std::move(again);
    // Only an Allow consumes the approval. A Deny under approval replaces the verdict but leaves
    // the approval open.
    if (verdict.outcome == Outcome::Allow) {
      approval.used_by = id;
      used = approval.event_id;
      calls.erase(it);
    }
    break;
  }
  // A digest whose list emptied is removed, so later calls with those parameters stop at the first
  // lookup.
  if (calls.empty()) open_approvals_.erase(open);
  return used;
}

// Builds the approval's content, e.g. call 7 gives {"approves":7}. Replay hashes this same text to
// recognise approvals, so its form must stay stable.
std::string approval_text(EventId call) {
  std::string text = "{\"approves\":";
  append_decimal(text, call);
  text += '}';
  return text;
}

// Refusals are checked in order: trust level, existence, escalation, then an earlier approval of
// the same call.
std::variant<EventId, ApprovalRefusal> Engine::approve(EventId call_event, TrustLevel trust,
                                                       std::string_view approver) {
  if (trust != TrustLevel::User && trust != TrustLevel::Operator) return ApprovalRefusal::Trust;
  const EventRecord* call = store_.find(call_event);
  if (call == nullptr) return ApprovalRefusal::NoSuchEvent;
  if (!escalated_.contains(call_event)) return ApprovalRefusal::NotEscalated;
  if (approvals_.contains(call_event)) return ApprovalRefusal::AlreadyApproved;
  const ToolCallPayload& call_payload = call->payload.get<ToolCallPayload>();
  Approval approval;
  approval.call_event = call_event;
  approval.trust = trust;
  approval.tool = call_payload.tool;
  approval.params_hash = call_payload.params_hash;

  const std::string content = approval_text(call_event);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()),
                                            content.size());
  ContentPayload payload;
  payload.channel = store_.intern(kApprovalChannel);
  payload.sender = store_.intern(approver);
  payload.content_hash = blake3_digest(bytes);
  payload.content_len = capped_length(bytes.size());
  payload.trust = trust;
  // The approved call is passed as an explicit source, so whether it becomes an input depends on
  // the input mode, as for any other event.
  const EventId id = store_and_notify(payload, session_inputs(std::span(&call_event, 1)), bytes);
  // Recorded in the session, but not as content of its trust level that the agent saw.
  trace_.propagate(id, store_);
  session_events_.push_back(id);
  session_summary_.add(nullptr);
  commit_journal();

  approval.event_id = id;
  // The window runs from the approval event's stamped time, which replay restores from the same
  // record.
  approval.approved_at_ms = store_.find(id)->timestamp_ms;
  // Approvals of the same parameters queue under one digest in approval order, so use_approval
  // tries the oldest first.
  open_approvals_[approval.params_hash].push_back(call_event);
  approvals_.emplace(call_event, std::move(approval));
  return id;
}

const Approval* Engine::approval_of(EventId call_event) const {
  auto found = approvals_.find(call_event);
  return found == approvals_.end() ? nullptr : &found->second;
}

// An unknown id, or one that is not a call, leaves the tool empty and the output not external. The
// result still names the id as its input.
EventId Engine::record_result(EventId call_event, std::span<const std::uint8_t> output,
                              std::int32_t status) {
  ToolResultPayload payload;
  bool external_output = false;
  if (const EventRecord* call = store_.find(call_event))
    if (const auto* call_payload = call->payload.get_if<ToolCallPayload>()) {
      payload.tool = call_payload->tool;
      const ToolEntry* entry = registry_.find(payload.tool.view());
      external_output = entry != nullptr && entry->external_output;
    }
  payload.output_hash = blake3_digest(output);
  payload.output_len = capped_length(output.size());
  payload.status = status;

  const EventId id = store_and_notify(payload, InputList{call_event}, output);
  LabelSet own;
  // Finding labels are added only when the output matches the suspicious patterns and
  // finding_labels_ is set.
  if (matches_suspicious(output)) {
    own.emplace("injected");
    if (finding_labels_)
      for (std::string_view label : finding_labels(output)) own.emplace(label);
  }
  if (external_output) own.emplace("external");
  finish_recording(id, own);
  // The indexed origin carries only the result's own labels, not the ones it inherits.
  ContentOrigin origin;
  origin.labels.assign(own.begin(), own.end());
  index_content(id, output, std::move(origin));
  commit_journal();
  return id;
}

// Labels may be set for ids not yet recorded; finish_recording later merges them rather than
// replacing them.
void Engine::set_label(EventId id, std::string_view label) {
  trace_.merge_into(id, LabelSet{std::string(label)});
  trace_.propagate(id, store_);
  // Provenance learns the label only while content indexing is on.
  if (indexing_content_) provenance_.add_label(id, label);
  if (journal_) {
    journal_->add_label(id, label);
    commit_journal();
  }
}

bool Engine::is_traced_to(EventId id, std::string_view label) const {
  return trace_.is_traced_to(id, label);
}

namespace {

std::string decimal(EventId id) {
  char digits[20];
  return {digits, std::to_chars(digits, digits + sizeof digits, id).ptr};
}

}  // namespace

// Returns nothing for an unknown id, or for a chain whose measured explanation exceeds
// kMaxExplanationBytes.
std::optional<Explanation> Engine::explain(EventId id) const {
  if (!store_.find(id)) return std::nullopt;
  Explanation result;
  result.chain = store_.causal_chain(id);
  if (measure_explanation(id, result.chain) > kMaxExplanationBytes) return std::nullopt;

  std::string summary = "Event " + decimal(id);
  if (trace_.has_labels(id)) {
    summary += " [";
    TraceIndex::Renderer(trace_).append(id, ", ", summary);
    summary += "]";
  }
  summary += ". Chain: ";
  if (result.chain.empty()) summary += "no predecessors";
  // Under the host's input mode most chain entries carry the same inherited labels; the
  // renderer writes their text once and copies it after that.
  TraceIndex::Renderer entry_labels(trace_);
  std::string labels;
  for (std::size_t i = 0; i < result.chain.size(); ++i) {
    if (i > 0) summary += " \xE2\x86\x92 ";  // U+2192 RIGHTWARDS ARROW
    append_decimal(summary, result.chain[i]);
    labels.clear();
    // Parentheses are added only when append returns true for the entry.
    if (entry_labels.append(result.chain[i], ",", labels)) {
      summary += "(";
      summary += labels;
      summary += ")";
    }
  }
  summary += ".";
  result.summary = std::move(summary);
  if (auto traced = traced_arguments_.find(id); traced != traced_arguments_.end())
    result.traced_arguments = traced->second;

  // Trailing slashes are trimmed, so a base ending in "//" still joins as base + "/trace/event_7"
  // for id 7.
  if (viewer_base_url_) {
    std::string_view base = *viewer_base_url_;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    result.viewer_url = std::string(base) + "/trace/event_" + decimal(id);
  }
  return result;
}

// Journaled before insertion, in the fields replay passes back to register_tool.
void Engine::register_tool(std::string name, ToolEntry entry) {
  if (journal_) {
    journal_->add_tool(name, risk_name(entry.risk), entry.category, entry.external_output);
    commit_journal();
  }
  registry_.insert(std::move(name), std::move(entry));
  tool_rules_.clear();
}

// A null sink restores the no-op sink, so sink_ is never null.
void Engine::set_sink(std::unique_ptr<EventSink> sink) {
  sink_ = sink ? std::move(sink) : std::make_unique<NoOpSink>();
}

// Datalog rules are not journaled. Setting a non-empty list makes propose read parameter values.
void Engine::set_datalog_rules(std::vector<DatalogRule> rules) {
  datalog_rules_ = std::move(rules);
}

void Engine::set_viewer_base_url(std::optional<std::string> url) {
  viewer_base_url_ = std::move(url);
}

}  // namespace mobrel
