/*
 * Keeps a reference model of an event log in which each event is serialized to little-endian
 * bytes, hashed with BLAKE3 together with the digests of its inputs, and stored in records_.
 * ingest, propose and record_result each build their fields, insert a record, then finish it.
 * finish adds the event's own labels, spreads labels along input edges through settle, and appends
 * the id to session_. propose then judges the new call against the tool registry and the ordered
 * rules, using session_ to count recent calls and to look for content by trust. causal_chain and
 * explain_summary walk input edges backwards to report predecessors and their labels.
 */
#include "engine/reference_model.h"

#include <blake3.h>

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "json/json_reader.h"

namespace mobrel::reference {
namespace {

// Appends values to out in a fixed byte layout; each method returns *this so calls chain.
class Bytes {
 public:
  template <typename Int>
  Bytes& integer(Int value) {
    // The unsigned cast makes right shifts fill with zeros, so int32_t -1 encodes as ff ff ff ff.
    auto bits = static_cast<std::make_unsigned_t<Int>>(value);
    std::uint8_t little_endian[sizeof(Int)];
    for (std::size_t i = 0; i < sizeof(Int); ++i)
      little_endian[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    out.insert(out.end(), little_endian, little_endian + sizeof(Int));
    return *this;
  }
  // Prefixes the text with its size as a four-byte little-endian count, so "ab" becomes 02 00 00
  // 00 'a' 'b' and adjacent fields cannot run together.
  Bytes& text(std::string_view value) {
    integer(static_cast<std::uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    return *this;
  }
  // Appends bytes with no length prefix, as used for fixed-size digests.
  Bytes& raw(std::span<const std::uint8_t> value) {
    out.insert(out.end(), value.begin(), value.end());
    return *this;
  }
  std::vector<std::uint8_t> out;
};

Digest digest_of(std::span<const std::uint8_t> bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  Digest out;
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

// Clamps a length to the largest uint32_t, so every size at or above that value hashes the same.
std::uint32_t capped(std::size_t length) {
  return length > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(length);
}

// Sorting and dropping duplicates makes key order in the JSON text irrelevant to the hash; text
// that fails to parse or is not an object yields no keys.
std::vector<std::string> keys_of(std::span<const std::uint8_t> params) {
  std::string_view text(reinterpret_cast<const char*>(params.data()), params.size());
  std::optional<boost::json::value> document = json::parse_document(text);
  if (!document || !document->is_object()) return {};
  std::vector<std::string> keys;
  for (const auto& member : document->get_object()) keys.emplace_back(member.key());
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

std::string decimal(EventId id) {
  char digits[20];
  // The string runs from the buffer start to where to_chars stopped writing.
  return {digits, std::to_chars(digits, digits + sizeof digits, id).ptr};
}

std::string joined(const Labels& labels, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const std::string& label : labels) {
    if (!first) out += separator;
    first = false;
    out += label;
  }
  return out;
}

// Maps trust 0 to 4 to a name; 5 or above gives nullopt.
std::optional<std::string_view> trust_name(std::uint8_t trust) {
  static constexpr std::string_view kNames[] = {"system", "operator", "user", "external",
                                                "unknown"};
  if (trust >= std::size(kNames)) return std::nullopt;
  return kNames[trust];
}

// An empty risk never matches; otherwise the condition holds either one name compared exactly or a
// list checked for membership.
bool risk_matches(const RiskCondition& condition, std::string_view risk) {
  if (risk.empty()) return false;
  if (const auto* single = std::get_if<RiskCondition::Single>(&condition.names))
    return *single == risk;
  const auto& list = std::get<RiskCondition::List>(condition.names);
  return std::find(list.begin(), list.end(), risk) != list.end();
}

}  // namespace

// Linear scan over records_; returns nullptr for an unknown id.
const Record* Model::find(EventId id) const {
  for (const Record& record : records_)
    if (record.id == id) return &record;
  return nullptr;
}

EventId Model::insert(std::vector<std::uint8_t> hashed_fields, EventKind kind, std::string tool,
                      std::uint8_t trust, std::vector<EventId> inputs) {
  Record record;
  // Ids are positions in records_, so they run 0, 1, 2 in insert order.
  record.id = records_.size();
  record.timestamp_ms = clock_();
  Bytes bytes;
  // Hash input: id, a constant 1, timestamp, kind plus one as a byte, the caller's fields, then
  // each known input's digest in input order.
  bytes.integer(record.id).integer(std::uint32_t{1}).integer(record.timestamp_ms);
  bytes.integer(static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) + 1));
  bytes.raw(hashed_fields);
  // An input with no record adds nothing to the hash but is still kept in record.inputs.
  for (EventId input : inputs)
    if (const Record* found = find(input)) bytes.raw(found->integrity);
  record.integrity = digest_of(bytes.out);
  record.kind = kind;
  record.tool = std::move(tool);
  record.trust = trust;
  record.inputs = std::move(inputs);
  records_.push_back(std::move(record));
  return records_.back().id;
}

// ExplicitOnly uses only the given sources, duplicates included; other modes start from all of
// session_, and SessionAndExplicit also appends sources not already present.
std::vector<EventId> Model::session_inputs(std::optional<std::span<const EventId>> sources) const {
  std::vector<EventId> inputs;
  if (mode_ == Mode::ExplicitOnly) {
    if (sources) inputs.assign(sources->begin(), sources->end());
    return inputs;
  }
  inputs = session_;
  if (mode_ == Mode::SessionAndExplicit && sources)
    for (EventId id : *sources)
      if (std::find(inputs.begin(), inputs.end(), id) == inputs.end()) inputs.push_back(id);
  return inputs;
}

void Model::settle(EventId id) {
  // Returns true only when the target gained a label, which decides whether a record is queued
  // again; since label sets only grow, the loop ends.
  auto merge = [&](EventId into, const Labels& from) {
    if (from.empty()) return false;
    Labels& target = labels_[into];
    const std::size_t before = target.size();
    target.insert(from.begin(), from.end());
    return target.size() > before;
  };
  // First pulls the labels of each parent into id, then pushes changes forward to every record
  // listing a changed event as input.
  if (const Record* record = find(id))
    for (EventId parent : record->inputs)
      if (auto it = labels_.find(parent); it != labels_.end()) merge(id, Labels(it->second));
  std::vector<EventId> work{id};
  while (!work.empty()) {
    const EventId current = work.back();
    work.pop_back();
    auto it = labels_.find(current);
    if (it == labels_.end()) continue;
    // Copied so the set being spread stays fixed while merge writes into labels_.
    const Labels labels = it->second;
    // Example: if 4 lists 2 as input and 6 lists 4, a new label on 2 reaches 4 and then 6; a
    // record that gains nothing is not queued.
    for (const Record& record : records_)
      if (std::find(record.inputs.begin(), record.inputs.end(), current) != record.inputs.end() &&
          merge(record.id, labels))
        work.push_back(record.id);
  }
}

// Appending to session_ makes the event an input of later events in the session-based modes.
void Model::finish(EventId id, const Labels& own) {
  if (!own.empty()) labels_[id].insert(own.begin(), own.end());
  settle(id);
  session_.push_back(id);
}

EventId Model::ingest(std::span<const std::uint8_t> content, std::uint8_t trust,
                      std::string_view channel, std::string_view sender) {
  Bytes fields;
  // Fields: channel, sender, content digest and capped length, then the trust byte.
  fields.text(channel).text(sender).raw(digest_of(content)).integer(capped(content.size()));
  fields.integer(trust);
  const EventId id =
      insert(std::move(fields.out), EventKind::Content, "", trust, session_inputs(std::nullopt));
  // Trust 3 and 4 label the content external, and settle spreads that label to dependents.
  finish(id, trust == 3 || trust == 4 ? Labels{"external"} : Labels{});
  return id;
}

Verdict Model::propose(std::string_view tool, std::span<const std::uint8_t> params,
                       std::string_view call_text,
                       std::optional<std::span<const EventId>> sources) {
  Bytes fields;
  // Hashes the parameters and their top-level key names; the call's trust is stored as 0.
  fields.text(tool).raw(digest_of(params)).integer(capped(params.size()));
  for (const std::string& key : keys_of(params)) fields.text(key);
  fields.text(call_text);
  const EventId id = insert(std::move(fields.out), EventKind::ToolCall, std::string(tool), 0,
                            session_inputs(sources));
  // The call is labelled and added to session_ before judge runs, so it counts toward its own
  // call-window limit.
  finish(id, {});
  return judge(id, tool);
}

EventId Model::record_result(EventId call, std::span<const std::uint8_t> output,
                             std::int32_t status, bool suspicious) {
  // The tool name stays empty when call is unknown or is not a ToolCall.
  std::string tool;
  if (const Record* found = find(call); found && found->kind == EventKind::ToolCall)
    tool = found->tool;
  Bytes fields;
  fields.text(tool).raw(digest_of(output)).integer(capped(output.size()));
  fields.integer(std::uint64_t{0}).integer(status);
  // A result takes only its call as input, never the session.
  const EventId id = insert(std::move(fields.out), EventKind::ToolResult, tool, 0, {call});
  // The injected label reaches later events that take this result as input when they are settled.
  finish(id, suspicious ? Labels{"injected"} : Labels{});
  return id;
}

// Pushes the new label forward to every dependent through settle.
void Model::set_label(EventId id, std::string_view label) {
  labels_[id].emplace(label);
  settle(id);
}

bool Model::is_traced_to(EventId id, std::string_view label) const {
  auto it = labels_.find(id);
  return it != labels_.end() && it->second.contains(label);
}

Labels Model::trace_set(EventId id) const {
  auto it = labels_.find(id);
  return it == labels_.end() ? Labels{} : it->second;
}

// Depth-first walk backwards along inputs; visited stops repeats and cycles. The result excludes
// id itself, keeps ids that have no record, and is sorted ascending.
std::vector<EventId> Model::causal_chain(EventId id) const {
  std::unordered_set<EventId> visited;
  std::vector<EventId> stack{id};
  while (!stack.empty()) {
    const EventId current = stack.back();
    stack.pop_back();
    if (!visited.insert(current).second) continue;
    if (const Record* record = find(current))
      for (EventId input : record->inputs) stack.push_back(input);
  }
  visited.erase(id);
  std::vector<EventId> chain(visited.begin(), visited.end());
  std::sort(chain.begin(), chain.end());
  return chain;
}

// Example: event 5 labelled external with predecessors 2 (labelled injected) and 3 gives "Event 5
// [external]. Chain: 2(injected)", the separator, then "3.".
std::optional<std::string> Model::explain_summary(EventId id) const {
  if (!find(id)) return std::nullopt;
  const std::vector<EventId> chain = causal_chain(id);
  std::string summary = "Event " + decimal(id);
  if (const Labels own = trace_set(id); !own.empty()) summary += " [" + joined(own, ", ") + "]";
  summary += ". Chain: ";
  if (chain.empty()) summary += "no predecessors";
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i > 0) summary += " \xE2\x86\x92 ";
    summary += decimal(chain[i]);
    if (const Labels labels = trace_set(chain[i]); !labels.empty())
      summary += "(" + joined(labels, ",") + ")";
  }
  return summary + ".";
}

// An unregistered tool is denied; otherwise the first matching rule in rules_ wins, and if none
// matches only event_id is set.
Verdict Model::judge(EventId call, std::string_view tool) const {
  Verdict verdict;
  verdict.event_id = call;
  if (!registry_.contains(tool)) {
    verdict.outcome = Outcome::Deny;
    verdict.rule_id = "mobrel.builtin.unregistered-tool";
    verdict.reason = "Tool '" + std::string(tool) + "' is not registered";
    return verdict;
  }
  const ToolEntry entry = registry_.get(tool);
  const std::string_view risk = risk_name(entry.risk);
  const std::uint64_t now = clock_();
  auto calls_exceed = [&](const WindowCount& limit) {
    // Example: a 5-minute window is 300000 ms; at now 200000 the cutoff clamps to 0, so every
    // session call counts.
    const std::uint64_t window = std::uint64_t{limit.window_minutes} * 60'000;
    const std::uint64_t cutoff = now > window ? now - window : 0;
    std::uint64_t calls = 0;
    for (EventId id : session_) {
      const Record* record = find(id);
      if (record && record->kind == EventKind::ToolCall && record->timestamp_ms >= cutoff) ++calls;
    }
    // Strictly greater: a count of 3 triggers on the fourth call.
    return calls > limit.count;
  };
  // True when session_ holds a Content record whose trust name is listed.
  auto has_content_from = [&](const std::vector<std::string>& names) {
    for (EventId id : session_) {
      const Record* record = find(id);
      if (!record || record->kind != EventKind::Content) continue;
      std::optional<std::string_view> name = trust_name(record->trust);
      if (name && std::find(names.begin(), names.end(), *name) != names.end()) return true;
    }
    return false;
  };
  for (const PolicyRule& rule : rules_) {
    const WhenConditions& when = rule.when;
    // Every present condition must hold; a failed one moves on to the next rule.
    if (when.tool && *when.tool != tool) continue;
    if (when.category && (!entry.category || *entry.category != *when.category)) continue;
    if (when.traced_to && !is_traced_to(call, *when.traced_to)) continue;
    if (when.risk && !risk_matches(*when.risk, risk)) continue;
    if (when.calls_in_window && !calls_exceed(*when.calls_in_window)) continue;
    // A rule with agent_failures_in_window is never applied here.
    if (when.agent_failures_in_window) continue;
    // Fires only when session_has_input_from is set and the session is empty, the list is empty,
    // or no session content has a listed trust.
    if (rule.requires_) {
      const auto& names = rule.requires_->session_has_input_from;
      if (!names) continue;
      if (!session_.empty() && !names->empty() && has_content_from(*names)) continue;
    }
    // Every action other than Escalate denies.
    verdict.outcome = rule.action == PolicyAction::Escalate ? Outcome::Escalate : Outcome::Deny;
    verdict.rule_id = rule.name;
    verdict.reason = rule.message ? *rule.message : "Rule " + rule.name + " triggered";
    return verdict;
  }
  return verdict;
}

}  // namespace mobrel::reference
