// Making an engine with a journal, and resuming a session from one.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "mobrel/engine.h"
#include "mobrel/graph/graph_writer.h"
#include "mobrel/vocabulary.h"

namespace mobrel {
namespace {

std::string at_line(std::size_t line, std::string_view message) {
  return "session journal line " + std::to_string(line) + ": " + std::string(message);
}

// The file's text into `text`; false when it does not exist. The error text if it cannot be
// read.
std::optional<std::string> read_file(const std::string& path, std::string& text, bool& exists) {
  struct stat status {};
  exists = ::stat(path.c_str(), &status) == 0;
  if (!exists) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad())
    return "cannot read the session journal " + path + ": " + std::strerror(errno);
  return std::nullopt;
}

}  // namespace

std::variant<Engine, std::string> Engine::open(InputMode input_mode, const EngineOptions& options,
                                               Clock clock) {
  if (!options.journal) return from_options(input_mode, options, std::move(clock));
  const JournalOptions& journal_options = *options.journal;
  bool exists = false;
  std::string text;
  if (std::optional<std::string> error = read_file(journal_options.path, text, exists))
    return *error;

  // Replayed events keep the times they were stamped with.
  auto replay_time = std::make_shared<std::optional<std::uint64_t>>();
  Clock stamped = [replay_time, clock = std::move(clock)]() {
    return *replay_time ? **replay_time : clock();
  };
  Engine engine = from_options(input_mode, options, std::move(stamped));
  if (!exists) {
    auto journal = Journal::create(journal_options);
    if (auto* error = std::get_if<std::string>(&journal)) return *error;
    engine.journal_ = std::move(std::get<std::unique_ptr<Journal>>(journal));
    return engine;
  }
  auto parsed = parse_journal(text);
  if (auto* fault = std::get_if<JournalFault>(&parsed)) return at_line(fault->line, fault->message);
  const JournalContents& contents = std::get<JournalContents>(parsed);
  // The first problem is named: an event whose digest fails before the first entry whose
  // chain digest does.
  if (std::optional<std::string> error = engine.replay(contents, *replay_time)) return *error;
  if (!contents.broken_chain.empty())
    return at_line(contents.broken_chain.front(),
                   "the chain digest does not match: this line or one before it was changed, "
                   "removed or moved");
  if (!journal_options.signing_key.empty()) {
    // Checkpoints signed before must be this key's: a journal is not continued under another.
    auto key = read_signing_key(journal_options.signing_key);
    if (auto* error = std::get_if<std::string>(&key)) return *error;
    const PublicKey public_key = public_key_of(std::get<SigningKey>(key));
    for (const JournalLine& line : contents.lines)
      if (!line.event && line.entry.kind == "checkpoint" && line.entry.signature &&
          !checkpoint_signed_by(line.entry, public_key))
        return at_line(line.line, "the checkpoint's signature is not the signing key's");
  }
  *replay_time = std::nullopt;
  auto journal = Journal::resume(journal_options, contents);
  if (auto* error = std::get_if<std::string>(&journal)) return *error;
  engine.journal_ = std::move(std::get<std::unique_ptr<Journal>>(journal));
  if (contents.torn_line)
    engine.journal_note_ = "session journal line " + std::to_string(*contents.torn_line) +
                           ": a torn last line (without its line feed) was dropped";
  return engine;
}

std::optional<std::string> Engine::replay(const JournalContents& contents,
                                          std::optional<std::uint64_t>& replay_time) {
  const std::vector<JournalLine>& lines = contents.lines;
  std::unordered_multiset<std::string> documents;
  // Approvals are content events on channel "approval" of trust user or operator whose
  // content, {"approves":N}, names an escalated call not approved before: the digest tells
  // which. They are restored as approve() recorded them.
  const Text approval_channel = store_.intern(kApprovalChannel);
  auto approved_call = [&](EventId id) -> std::optional<EventId> {
    const ContentPayload* content = store_.find(id)->payload.get_if<ContentPayload>();
    if (!content || content->channel != approval_channel ||
        (content->trust != TrustLevel::User && content->trust != TrustLevel::Operator))
      return std::nullopt;
    for (EventId call : escalated_) {
      if (approvals_.contains(call)) continue;
      if (blake3_digest(approval_text(call)) == content->content_hash) return call;
    }
    return std::nullopt;
  };
  auto restore_approval = [&](EventId id, EventId call_event) {
    const EventRecord* record = store_.find(id);
    const ToolCallPayload& call = store_.find(call_event)->payload.get<ToolCallPayload>();
    Approval approval;
    approval.event_id = id;
    approval.call_event = call_event;
    approval.trust = record->payload.get<ContentPayload>().trust;
    approval.approved_at_ms = record->timestamp_ms;
    approval.tool = call.tool;
    approval.params_hash = call.params_hash;
    open_approvals_[approval.params_hash].push_back(call_event);
    approvals_.emplace(call_event, std::move(approval));
  };
  // An allowed call of the tool and parameters of an open approval within its window used it
  // if it was escalated without it. Where the call's rules do not read its parameters (which
  // the journal does not hold), it is judged again as it was then to tell; otherwise it is
  // taken to have used it, so that a resumed session may ask again where it would not have,
  // never the other way round.
  auto use_restored_approval = [&](EventId call_event) {
    const EventRecord* record = store_.find(call_event);
    const ToolCallPayload& call = record->payload.get<ToolCallPayload>();
    auto open = open_approvals_.find(call.params_hash);
    if (open == open_approvals_.end()) return;
    if (datalog_rules_.empty()) {
      const ToolRules* rules = tool_rules_.find(call.tool.view(), rules_, registry_);
      if (rules && !rules->reads_arguments() &&
          judge(*rules, call_event, {}, {}).outcome != Outcome::Escalate)
        return;
    }
    std::vector<EventId>& calls = open->second;
    for (auto it = calls.begin(); it != calls.end(); ++it) {
      Approval& approval = approvals_.at(*it);
      const std::uint64_t at = approval.approved_at_ms;
      if (approval.tool != call.tool ||
          (record->timestamp_ms > at && record->timestamp_ms - at > kApprovalWindowMs))
        continue;
      approval.used_by = call_event;
      calls.erase(it);
      break;
    }
    if (calls.empty()) open_approvals_.erase(open);
  };
  const std::size_t end_line =
      contents.broken_chain.empty() ? SIZE_MAX : contents.broken_chain.front();
  for (std::size_t i = 0; i < lines.size() && lines[i].line < end_line; ++i) {
    const JournalLine& line = lines[i];
    if (line.event) {
      const GraphLine& event = *line.event;
      if (event.id != store_.size())
        return at_line(line.line, "event id " + std::to_string(event.id) + " where id " +
                                      std::to_string(store_.size()) + " comes next");
      const EventKind kind = kind_of(event.payload);
      if (indexing_content_ && kind != EventKind::ToolCall)
        return at_line(line.line,
                       "the session's rules trace arguments to earlier content, which a journal "
                       "does not hold: it cannot be resumed");
      InputList inputs;
      inputs.push_run(event.inputs_run);
      for (EventId input : event.inputs) inputs.push_back(input);
      replay_time = event.timestamp_ms;
      const EventId id = store_and_notify(event.payload, std::move(inputs), {});
      if (*store_.integrity(id) != event.integrity)
        return at_line(line.line, "event id " + std::to_string(id) +
                                      ": integrity digest does not match its fields and inputs");
      // Its own labels, if it had any, come on the next line.
      LabelSet own;
      if (i + 1 < lines.size() && !lines[i + 1].event && lines[i + 1].entry.kind == "labels" &&
          lines[i + 1].entry.id == id) {
        own.insert(lines[i + 1].entry.labels.begin(), lines[i + 1].entry.labels.end());
        ++i;
      }
      if (std::optional<EventId> call = approved_call(id)) {
        // As approve() records it: in the session, but not as content the agent saw.
        trace_.merge_into(id, own);
        trace_.propagate(id, store_);
        session_events_.push_back(id);
        session_summary_.add(nullptr);
        restore_approval(id, *call);
        continue;
      }
      finish_recording(id, own);
      continue;
    }
    const JournalEntry& entry = line.entry;
    if (entry.kind == "labels") {
      return at_line(line.line,
                     "labels of event id " + std::to_string(entry.id) + " do not follow its event");
    } else if (entry.kind == "label") {
      set_label(entry.id, entry.labels.front());
    } else if (entry.kind == "tool") {
      register_tool(entry.text,
                    ToolEntry{*risk_named(entry.risk), entry.category, entry.external_output});
    } else if (entry.kind == "policies") {
      auto loaded = load_policies_yaml(entry.text);
      if (auto* error = std::get_if<std::string>(&loaded))
        return at_line(line.line, "the policy document does not load: " + *error);
      documents.insert(entry.text);
    } else if (entry.kind == "decision") {
      const EventRecord* call = store_.find(entry.id);
      if (!call || kind_of(call->payload) != EventKind::ToolCall)
        return at_line(line.line, "a decision for event id " + std::to_string(entry.id) +
                                      ", which is no recorded call");
      resumed_decisions_.push_back(RecordedDecision{
          entry.id, Verdict{*outcome_named(entry.outcome), entry.rule_id, entry.text},
          entry.approval});
      if (entry.outcome == outcome_name(Outcome::Escalate)) escalated_.insert(entry.id);
      if (entry.outcome == outcome_name(Outcome::Allow)) use_restored_approval(entry.id);
    } else if (entry.kind == "checkpoint") {
      const std::uint64_t events = store_.size();
      if (entry.events != events ||
          entry.integrity !=
              (events == 0 ? std::nullopt : std::optional<Digest>(*store_.integrity(events - 1))))
        return at_line(line.line, "the checkpoint counts " + std::to_string(entry.events) +
                                      " events and their last digest, where " +
                                      std::to_string(events) + " events come before it");
    }
  }
  resumed_documents_ = std::move(documents);
  return std::nullopt;
}

}  // namespace mobrel
