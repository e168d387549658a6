// A deliberately plain model of the engine, for differential tests: every record keeps its
// input ids literally, every event keeps its full label set, edges are scanned, queries walk
// everything. Slow on long sessions, obviously right on short ones.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mobrel/graph/event_record.h"
#include "mobrel/policy/registry.h"
#include "mobrel/policy/types.h"

namespace mobrel::reference {

using Labels = std::set<std::string, std::less<>>;

enum class Mode : std::uint8_t { AllSession = 0, SessionAndExplicit = 1, ExplicitOnly = 2 };

struct Record {
  EventId id = 0;
  std::vector<EventId> inputs;
  EventKind kind = EventKind::Content;
  std::string tool;         // calls and results
  std::uint8_t trust = 0;   // content
  std::uint64_t timestamp_ms = 0;
  Digest integrity{};
};

struct Verdict {
  EventId event_id = 0;
  Outcome outcome = Outcome::Allow;
  std::optional<std::string> rule_id;
  std::string reason;
};

class Model {
 public:
  Model(Mode mode, std::vector<PolicyRule> rules, std::function<std::uint64_t()> clock)
      : mode_(mode), rules_(std::move(rules)), clock_(std::move(clock)) {}

  ToolRegistry& registry() { return registry_; }

  EventId ingest(std::span<const std::uint8_t> content, std::uint8_t trust,
                 std::string_view channel, std::string_view sender);
  Verdict propose(std::string_view tool, std::span<const std::uint8_t> params,
                  std::string_view call_text, std::optional<std::span<const EventId>> sources);
  EventId record_result(EventId call, std::span<const std::uint8_t> output, std::int32_t status,
                        bool suspicious);
  void set_label(EventId id, std::string_view label);

  bool is_traced_to(EventId id, std::string_view label) const;
  Labels trace_set(EventId id) const;
  std::vector<EventId> causal_chain(EventId id) const;
  std::optional<std::string> explain_summary(EventId id) const;

  const Record* find(EventId id) const;
  const std::vector<EventId>& session() const { return session_; }
  std::size_t size() const { return records_.size(); }

 private:
  EventId insert(std::vector<std::uint8_t> hashed_fields, EventKind kind, std::string tool,
                 std::uint8_t trust, std::vector<EventId> inputs);
  std::vector<EventId> session_inputs(std::optional<std::span<const EventId>> sources) const;
  void finish(EventId id, const Labels& own);
  // Recomputes labels of `id` from its parents, then pushes growth to dependents until
  // nothing changes.
  void settle(EventId id);
  Verdict judge(EventId call, std::string_view tool) const;

  Mode mode_;
  std::vector<PolicyRule> rules_;
  std::function<std::uint64_t()> clock_;
  ToolRegistry registry_;
  std::vector<Record> records_;
  std::vector<EventId> session_;
  std::map<EventId, Labels> labels_;
};

}  // namespace mobrel::reference
