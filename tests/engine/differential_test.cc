// Random sessions played on the engine and on the plain reference model side by side; after
// every operation all observable state must agree: digests, inputs, label sets, causal
// chains, explanations and decisions.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/reference_model.h"
#include "mobrel/engine.h"
#include "scan/patterns.h"

namespace mobrel {
namespace {

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Rules that look at everything the session keeps: rate windows, trust history, labels.
constexpr std::string_view kRules = R"(policies:
  - name: burst
    when: {calls_in_window: {count: 3, window_minutes: 1}}
    action: escalate
  - name: needs-operator
    when: {tool: deploy}
    requires: {session_has_input_from: [operator, system]}
    action: deny
  - name: no-secrets-out
    when: {traced_to: secret}
    action: halt
    message: secret data may not leave
  - name: slow-burst
    when: {tool: fetch, calls_in_window: {count: 6, window_minutes: 10}}
    action: deny
)";

const char* const kTools[] = {"fetch", "deploy", "shell", "read_file", "unregistered"};
const char* const kLabels[] = {"secret", "local_sensitive", "external", "", "x"};
const char* const kParams[] = {"{}",           R"({"b":1,"a":2,"b":3})", "[1,2]",
                               "not json",     R"({"url":"http://x"})",  R"( {"k\u0041":null} )",
                               R"({"a":{"b":[]}})"};
const char* const kOutputs[] = {"plain output", "key AKIAIOSFODNN7EXAMPLE here",
                                "mail me at someone@example.com", ""};

struct Pair {
  Pair(InputMode mode, std::uint64_t& now)
      : engine(mode, [&now] { return now; }),
        model(static_cast<reference::Mode>(mode), {}, [&now] { return now; }) {}
  Engine engine;
  reference::Model model;
};

class Session {
 public:
  Session(InputMode mode, unsigned seed) : random_(seed), pair_(mode, now_) {
    auto loaded = pair_.engine.load_policies_yaml(kRules);
    EXPECT_TRUE(std::holds_alternative<std::size_t>(loaded));
    pair_.model = reference::Model(static_cast<reference::Mode>(mode), pair_.engine.rules(),
                                   [this] { return now_; });
    const ToolEntry entries[] = {{RiskLevel::Medium, "network_outbound"},
                                 {RiskLevel::High, std::nullopt},
                                 {RiskLevel::Critical, "exec"},
                                 {RiskLevel::Low, "filesystem"}};
    for (std::size_t i = 0; i < std::size(entries); ++i) {
      pair_.engine.register_tool(kTools[i], entries[i]);
      pair_.model.registry().insert(kTools[i], entries[i]);
    }
  }

  void play(int operations) {
    for (int step = 0; step < operations; ++step) {
      step_ = step;
      tick();
      operate();
      if (::testing::Test::HasFailure()) return;
      compare();
      if (::testing::Test::HasFailure()) return;
    }
  }

 private:
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[random_() % N];
  }

  // Any id: recorded, missing, or one the next few operations will record.
  EventId some_id() {
    const std::size_t size = pair_.model.size();
    switch (random_() % 4) {
      case 0:
        return size + random_() % 3;
      case 1:
        return 1000 + random_() % 2;
      default:
        return size == 0 ? 0 : random_() % size;
    }
  }

  void tick() {
    switch (random_() % 6) {
      case 0:
        now_ -= std::min<std::uint64_t>(now_, random_() % 200'000);  // the clock steps back
        break;
      case 1:
        now_ += random_() % 700'000;
        break;
      default:
        now_ += random_() % 5'000;
    }
  }

  void operate() {
    std::ostringstream log;
    switch (random_() % 8) {
      case 0:
      case 1: {
        const auto code = static_cast<std::uint8_t>(random_() % 5);
        const TrustLevel trust = *trust_level_from_code(code);
        const std::string content = "content " + std::to_string(random_() % 4);
        Metadata metadata{{"channel", random_() % 2 ? "web" : ""}, {"sender_id", "s"}};
        if (random_() % 2) metadata.emplace("sender", "alice");
        const EventId got = pair_.engine.ingest(bytes(content), trust, &metadata);
        const EventId want = pair_.model.ingest(bytes(content), code, metadata["channel"],
                                                metadata.contains("sender") ? "alice" : "s");
        log << "ingest trust " << int{code};
        ASSERT_EQ(got, want) << log.str();
        break;
      }
      case 2:
      case 3:
      case 4: {
        const std::string tool = pick(kTools);
        const std::string params = pick(kParams);
        std::vector<EventId> sources;
        for (int n = static_cast<int>(random_() % 4); n > 0; --n) sources.push_back(some_id());
        std::optional<std::span<const EventId>> named;
        if (random_() % 3) named = sources;
        const std::string call_text = random_() % 2 ? "why" : "";
        const Decision got = pair_.engine.propose(
            tool, bytes(params), call_text.empty() ? std::nullopt : std::optional(call_text),
            named);
        const reference::Verdict want = pair_.model.propose(tool, bytes(params), call_text, named);
        log << "propose " << tool << " " << params;
        ASSERT_EQ(got.event_id, want.event_id) << log.str();
        EXPECT_EQ(got.verdict.outcome, want.outcome) << log.str() << " step " << step_;
        EXPECT_EQ(got.allowed(), want.outcome == Outcome::Allow);
        EXPECT_EQ(got.verdict.rule_id, want.rule_id) << log.str() << " step " << step_;
        EXPECT_EQ(got.verdict.reason, want.reason) << log.str();
        break;
      }
      case 5:
      case 6: {
        const EventId call = random_() % 3 ? some_id() : pair_.model.size() - 1;
        const std::string output = pick(kOutputs);
        const auto status = static_cast<std::int32_t>(random_() % 3) - 1;
        const EventId got = pair_.engine.record_result(call, bytes(output), status);
        const EventId want =
            pair_.model.record_result(call, bytes(output), status, matches_suspicious(output));
        ASSERT_EQ(got, want) << "result for " << call;
        break;
      }
      default: {
        const EventId id = some_id();
        const std::string label = pick(kLabels);
        pair_.engine.set_label(id, label);
        pair_.model.set_label(id, label);
        labels_in_use_.insert(label);
        labelled_ids_.insert(id);
        break;
      }
    }
  }

  void compare() {
    const std::size_t size = pair_.model.size();
    ASSERT_EQ(pair_.engine.store().size(), size);
    ASSERT_EQ(pair_.engine.session_events().to_vector(), pair_.model.session()) << "step " << step_;
    std::set<EventId> ids(labelled_ids_);
    for (EventId id = 0; id < size + 3; ++id) ids.insert(id);
    for (EventId id : ids) {
      SCOPED_TRACE(::testing::Message() << "step " << step_ << ", event " << id);
      const reference::Record* want = pair_.model.find(id);
      auto got = pair_.engine.store().find(id);
      ASSERT_EQ(got != nullptr, want != nullptr);
      if (want) {
        EXPECT_EQ(*pair_.engine.store().integrity(id), want->integrity);
        EXPECT_EQ(got->timestamp_ms, want->timestamp_ms);
        EXPECT_EQ(got->inputs.to_vector(), want->inputs);
      }
      const reference::Labels labels = pair_.model.trace_set(id);
      EXPECT_EQ(pair_.engine.trace().trace_set(id), labels);
      for (const std::string& label : labels_in_use_)
        EXPECT_EQ(pair_.engine.is_traced_to(id, label), labels.contains(label)) << label;
      for (const char* label : {"external", "injected"})
        EXPECT_EQ(pair_.engine.is_traced_to(id, label), labels.contains(label)) << label;
      EXPECT_EQ(pair_.engine.store().causal_chain(id), pair_.model.causal_chain(id));
      const std::optional<Explanation> explained = pair_.engine.explain(id);
      const std::optional<std::string> summary = pair_.model.explain_summary(id);
      ASSERT_EQ(explained.has_value(), summary.has_value());
      if (summary) {
        EXPECT_EQ(explained->summary, *summary);
        EXPECT_EQ(explained->chain, pair_.model.causal_chain(id));
      }
    }
  }

  std::mt19937 random_;
  std::uint64_t now_ = 1'700'000'000'000;
  Pair pair_;
  std::set<std::string> labels_in_use_;
  std::set<EventId> labelled_ids_;
  int step_ = 0;
};

TEST(DifferentialTest, EngineMatchesTheReferenceModelInEveryInputMode) {
  const struct {
    InputMode mode;
    const char* name;
  } modes[] = {{InputMode::AllSession, "all-session"},
               {InputMode::SessionAndExplicit, "session-and-explicit"},
               {InputMode::ExplicitOnly, "explicit-only"}};
  for (const auto& mode : modes) {
    for (unsigned seed = 1; seed <= 100; ++seed) {
      SCOPED_TRACE(::testing::Message() << mode.name << ", seed " << seed);
      Session session(mode.mode, seed);
      session.play(45);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace mobrel
