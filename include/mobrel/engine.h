// The engine: one agent session's events, trace labels, rules and tools.
//
// An Engine is not thread-safe by itself: calls on one engine must not overlap. The C
// interface serialises them with a lock per handle; embedders that share an engine between
// threads must do the same.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "mobrel/datalog/evaluate.h"
#include "mobrel/datalog/rule.h"
#include "mobrel/engine_options.h"
#include "mobrel/graph/event_store.h"
#include "mobrel/graph/journal.h"
#include "mobrel/policy/registry.h"
#include "mobrel/policy/session_summary.h"
#include "mobrel/policy/tool_rules.h"
#include "mobrel/policy/types.h"
#include "mobrel/sink.h"
#include "mobrel/trace/provenance.h"
#include "mobrel/trace/trace_index.h"
#include "mobrel/verdict.h"

namespace mobrel {

// Which earlier events become inputs of an ingested or proposed event.
enum class InputMode : std::uint8_t { AllSession = 0, SessionAndExplicit = 1, ExplicitOnly = 2 };

// How the host named a proposed call's tool: as text, or with bytes that are no text. A call
// named the second way is recorded under the empty name and always judged as a call of an
// unregistered tool, whatever is registered under the empty name.
enum class ToolNaming : std::uint8_t { Text = 0, Undecodable = 1 };

// Ingest metadata: member name to text; names are unique.
using Metadata = std::map<std::string, std::string, std::less<>>;

// The judgment of one proposed call, recorded as event `event_id`.
struct Decision {
  EventId event_id = 0;
  Verdict verdict;
  // For a call allowed because a person approved the same call when it was escalated: the
  // approval's event.
  std::optional<EventId> approval_event;

  bool allowed() const { return verdict.outcome == Outcome::Allow; }
};

// An argument of a proposed call found in earlier content (rules with argument_from).
struct TracedArgument {
  std::string path;   // where it lies in the parameters: "to[1]", "payment.iban"
  std::string piece;  // the value, or the significant piece of it that was found
  EventId source = 0;
  std::string label;  // the source's own label that the rules asked about
};

struct Explanation {
  std::string summary;
  std::vector<EventId> chain;
  std::optional<std::string> viewer_url;
  // For a call judged by rules with argument_from: its arguments traced to earlier content.
  std::vector<TracedArgument> traced_arguments;
};

// How long an approval covers its call: a repeat of the call proposed at most this long
// after the approval, by the engine's clock, is allowed once.
inline constexpr std::uint64_t kApprovalWindowMs = 10 * 60'000;

// An approval is recorded as content of the approver's trust on this channel, the approver as
// its sender, whose text is approval_text(call): {"approves":N} for call N. The record keeps
// that text's digest, which tells readers of a journal or an export which call was approved.
inline constexpr std::string_view kApprovalChannel = "approval";
std::string approval_text(EventId call);

// A person's approval of an escalated call, kept by the engine beside its event.
struct Approval {
  EventId event_id = 0;    // the approval's own event
  EventId call_event = 0;  // the escalated call it answers
  TrustLevel trust = TrustLevel::User;
  std::uint64_t approved_at_ms = 0;
  Text tool;                       // the approved call's tool
  Digest params_hash{};            // and its parameters' digest
  std::optional<EventId> used_by;  // the repeat it allowed, once one was allowed
};

// Why an approval was refused; nothing is recorded then.
enum class ApprovalRefusal : std::uint8_t {
  Trust,            // only trust user or operator approves
  NoSuchEvent,      // no event has the id
  NotEscalated,     // the event is no call that was escalated
  AlreadyApproved,  // the call was approved before
};

class Engine {
 public:
  // An engine holding the six built-in rules.
  explicit Engine(InputMode input_mode, Clock clock = wall_clock_ms);
  // An engine holding exactly the given rules.
  static Engine new_with_policies(InputMode input_mode, std::vector<PolicyRule> rules,
                                  Clock clock = wall_clock_ms);
  // An engine made as the host's options say (with or without the built-in rules); the
  // journal option is open()'s, and ignored here.
  static Engine from_options(InputMode input_mode, const EngineOptions& options,
                             Clock clock = wall_clock_ms);

  // Likewise, with the options' journal: a new file is created and written from the start; an
  // existing one is read back first (the same events, digests, labels, registry and rules as
  // when it was last written), every digest checked, then appended to. The error text when
  // the journal cannot be created, or is damaged anywhere but in a torn last line (the line
  // number is in the text).
  static std::variant<Engine, std::string> open(InputMode input_mode, const EngineOptions& options,
                                                Clock clock = wall_clock_ms);

  Engine(Engine&&) = default;
  Engine& operator=(Engine&&) = default;

  // Appends the rules of one policy document; returns how many, or the loader's error
  // text. A document that fails anywhere adds no rule.
  std::variant<std::size_t, std::string> load_policies_yaml(std::string_view bytes);

  EventId ingest(std::span<const std::uint8_t> content, TrustLevel trust, const Metadata* metadata);
  Decision propose(std::string_view tool, std::span<const std::uint8_t> params,
                   std::optional<std::string_view> call_text,
                   std::optional<std::span<const EventId>> explicit_sources,
                   ToolNaming naming = ToolNaming::Text);
  EventId record_result(EventId call_event, std::span<const std::uint8_t> output,
                        std::int32_t status);
  // Records a person's approval of the escalated call `call_event` as a content event of
  // the approver's trust (channel "approval", sender the approver, content
  // {"approves":<call id>}) and returns its id. The same tool with parameters of the same
  // digest, proposed again within kApprovalWindowMs, is then allowed once, unless a deny or
  // halt rule fires for it. The approval is not content the agent saw: it does not count as
  // session input of its trust level, nor as a source of arguments.
  std::variant<EventId, ApprovalRefusal> approve(EventId call_event, TrustLevel trust,
                                                 std::string_view approver);
  // The approval of a call, if it was approved.
  const Approval* approval_of(EventId call_event) const;
  void set_label(EventId id, std::string_view label);
  bool is_traced_to(EventId id, std::string_view label) const;
  // Nothing for an event the engine does not hold, and nothing, without building any of it,
  // for an explanation whose text (as explanation_json writes it) would be longer than
  // kMaxExplanationBytes: explanation_bytes tells the two apart.
  std::optional<Explanation> explain(EventId id) const;
  // The bytes of the event's explanation as explanation_json writes it, measured in time
  // linear in its chain without building the text; nothing for an event the engine does not
  // hold.
  std::optional<std::uint64_t> explanation_bytes(EventId id) const;

  // Declares a tool, replacing any earlier declaration of that name as a whole.
  void register_tool(std::string name, ToolEntry entry);

  // Extension points for programs that embed the core; the host interface uses none.
  void set_sink(std::unique_ptr<EventSink> sink);
  void set_datalog_rules(std::vector<DatalogRule> rules);
  void set_viewer_base_url(std::optional<std::string> url);

  // Why the journal can no longer be written, or null: from the first failure on, every
  // proposed call is denied and the host interface rejects every recording call.
  const std::string* journal_error() const {
    return journal_ && journal_->error() ? &*journal_->error() : nullptr;
  }
  // What resuming the journal found worth telling (a torn last line dropped), or empty.
  const std::string& journal_note() const { return journal_note_; }
  // The decisions a resumed journal held, ascending by call.
  const std::vector<RecordedDecision>& resumed_decisions() const { return resumed_decisions_; }

  const ToolRegistry& registry() const { return registry_; }
  const EventStore& store() const { return store_; }
  const TraceIndex& trace() const { return trace_; }
  const std::vector<PolicyRule>& rules() const { return rules_; }
  // The ids of the session's events in recording order (under the usual input mode, every
  // id from 0 on, held as one run).
  const InputList& session_events() const { return session_events_; }
  InputMode input_mode() const { return input_mode_; }

 private:
  Engine(InputMode input_mode, std::vector<PolicyRule> rules, Clock clock);

  // The steps every recording operation shares: store the event and tell the sink, then
  // give it its own labels, settle its labels with its neighbours, and append it to the
  // session.
  EventId store_and_notify(const EventPayload& payload, InputList inputs,
                           std::span<const std::uint8_t> raw);
  void finish_recording(EventId id, const LabelSet& own_labels);
  InputList session_inputs(std::optional<std::span<const EventId>> explicit_sources) const;
  // The parameters' top-level member names, each once, ascending, as this store's list;
  // with `pairs`, also their scalar members as the Datalog rules read them.
  TextList param_keys_of(std::span<const std::uint8_t> params, ParamPairs* pairs);
  // Keeps the names param_keys_of just read, as written, for the next call to compare with.
  void remember_written_keys();
  // The tool's name as this store's text.
  Text tool_text(std::string_view tool);
  // Indexes content for argument provenance, while some rule asks where arguments came from.
  void index_content(EventId id, std::span<const std::uint8_t> content, ContentOrigin origin);
  // The labels that rules ask argument provenance about, handed to the index; an error text
  // when they need content the session recorded before any rule asked.
  std::optional<std::string> track_argument_labels(const std::vector<PolicyRule>& added);
  // explanation_bytes of an event whose causal chain is `chain`.
  std::uint64_t measure_explanation(EventId id, std::span<const EventId> chain) const;
  // Judges the call's rules, answering those that test its arguments from `params`.
  Verdict judge(const ToolRules& tool_rules, EventId id, std::span<const std::uint8_t> params,
                ParamPairs param_pairs, std::optional<TrustLevel> approved_by = std::nullopt);
  // For an escalated call: judges it again under an open approval of the same call, and
  // returns the approval it used when that allows it (`verdict` then allows it, or denies
  // it when a rule that no approval lifts fires).
  std::optional<EventId> use_approval(const ToolRules& tool_rules, EventId id, const Text& tool,
                                      const Digest& params_hash,
                                      std::span<const std::uint8_t> params, Verdict& verdict);

  // Writes the call's journal lines, if there is a journal; false when they could not be.
  bool commit_journal() { return !journal_ || journal_->commit(); }
  // Rebuilds the session from a journal's lines; the error text, with the line number.
  std::optional<std::string> replay(const JournalContents& contents,
                                    std::optional<std::uint64_t>& replay_time);

  EventStore store_;
  InputList session_events_;
  // Reused by param_keys_of: the names as views, and the bytes of names that escapes change.
  std::vector<std::string_view> key_views_;
  std::string decoded_keys_;
  // The texts of the call before, in this store: a call that repeats them needs no look-up.
  TextList last_param_keys_;
  // The parameter names of the call before as written, unless there were many or long ones:
  // a call that writes the same names in the same order has the same list.
  std::vector<std::string> last_written_keys_;
  bool last_written_known_ = false;
  Text last_tool_;
  SessionSummary session_summary_;  // what rules ask of session_events_, kept in step
  std::vector<PolicyRule> rules_;
  ToolRulesCache tool_rules_;  // of rules_ and registry_: cleared whenever either changes
  std::vector<DatalogRule> datalog_rules_;
  std::optional<std::string> viewer_base_url_;
  TraceIndex trace_;
  // Where content's values occur; filled only while some rule uses argument_from.
  ProvenanceIndex provenance_;
  bool indexing_content_ = false;
  bool finding_labels_ = false;  // label output by what the scan found in it, kind by kind
  std::unordered_map<EventId, std::vector<TracedArgument>> traced_arguments_;
  ToolRegistry registry_;
  std::unique_ptr<EventSink> sink_;
  InputMode input_mode_;
  bool enforce_approval_from_ = false;
  std::unordered_set<EventId> escalated_;            // calls whose verdict was escalate
  std::unordered_map<EventId, Approval> approvals_;  // by the approved call
  // Approved calls whose approval is neither used nor known to have lapsed, oldest first,
  // by their parameters' digest.
  std::map<Digest, std::vector<EventId>> open_approvals_;
  std::unique_ptr<Journal> journal_;
  // Documents a resumed journal had loaded: loading one again (a host that starts as it
  // did) adds no rules a second time.
  std::unordered_multiset<std::string> resumed_documents_;
  std::string journal_note_;
  std::vector<RecordedDecision> resumed_decisions_;
};

}  // namespace mobrel
