// Approvals through the C++ engine: the window they cover a call for, by the engine's clock,
// and what a session resumed from its journal keeps of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <variant>

#include "mobrel/engine.h"

namespace mobrel {
namespace {

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

constexpr std::string_view kPolicy = R"(
policies:
  - name: wipe-needs-review
    when: {tool: wipe}
    action: escalate
  - name: mail-needs-user
    when: {tool: mail}
    action: deny
    requires: {session_has_input_from: [user]}
)";

// A clock the test moves by hand.
struct FakeClock {
  std::shared_ptr<std::uint64_t> now = std::make_shared<std::uint64_t>(1767225600000);
  Clock clock() const {
    return [now = now] { return *now; };
  }
};

void prepare(Engine& engine) {
  auto loaded = engine.load_policies_yaml(kPolicy);
  ASSERT_TRUE(std::holds_alternative<std::size_t>(loaded)) << std::get<std::string>(loaded);
  engine.register_tool("wipe", ToolEntry{RiskLevel::Low, std::nullopt});
  engine.register_tool("mail", ToolEntry{RiskLevel::Low, std::nullopt});
}

Decision wipe(Engine& engine, std::string_view path = "/tmp") {
  const std::string params = "{\"path\":\"" + std::string(path) + "\"}";
  return engine.propose("wipe", bytes(params), std::nullopt, std::nullopt);
}

EventId approve_or_fail(Engine& engine, EventId call, TrustLevel trust = TrustLevel::User) {
  auto approved = engine.approve(call, trust, "ann");
  if (!std::holds_alternative<EventId>(approved)) {
    ADD_FAILURE() << "approval refused";
    return 0;
  }
  return std::get<EventId>(approved);
}

// The repeat of an approved call, proposed some time after the approval: allowed inside the
// window (its last millisecond included), judged afresh after it.
TEST(ApprovalWindow, CoversTheRepeatUntilTheWindowEnds) {
  struct Case {
    std::string_view name;
    std::uint64_t after_ms;
    bool allowed;
  };
  const Case cases[] = {
      {"at once", 0, true},
      {"just inside", kApprovalWindowMs - 1, true},
      {"at the end", kApprovalWindowMs, true},
      {"just after", kApprovalWindowMs + 1, false},
      {"long after", 24 * kApprovalWindowMs, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    FakeClock time;
    Engine engine(InputMode::AllSession, time.clock());
    prepare(engine);
    const Decision first = wipe(engine);
    ASSERT_EQ(first.verdict.outcome, Outcome::Escalate);
    const EventId approval = approve_or_fail(engine, first.event_id);
    *time.now += c.after_ms;
    const Decision repeat = wipe(engine);
    EXPECT_EQ(repeat.allowed(), c.allowed);
    if (c.allowed) {
      EXPECT_EQ(repeat.approval_event, approval);
      EXPECT_EQ(engine.approval_of(first.event_id)->used_by, repeat.event_id);
    } else {
      // Judged afresh: escalated by its rule again, and that repeat can be approved anew.
      EXPECT_EQ(repeat.verdict.outcome, Outcome::Escalate);
      EXPECT_EQ(repeat.verdict.rule_id, "wipe-needs-review");
      EXPECT_EQ(repeat.approval_event, std::nullopt);
      EXPECT_EQ(engine.approval_of(first.event_id)->used_by, std::nullopt);
      const EventId again = approve_or_fail(engine, repeat.event_id);
      const Decision next = wipe(engine);
      EXPECT_TRUE(next.allowed());
      EXPECT_EQ(next.approval_event, again);
    }
  }
}

// A session resumed from its journal keeps its approvals: an open one still covers its call
// within its window, a used one stays used, and neither counts as the user's input.
class ResumedApprovals : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() /
             ("mobrel_approval_journal_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .string();
    std::filesystem::remove(path_);
  }
  void TearDown() override { std::filesystem::remove(path_); }

  Engine open() {
    EngineOptions options;
    options.journal = JournalOptions{path_, Durability::Flush};
    auto made = Engine::open(InputMode::AllSession, options, time_.clock());
    if (auto* error = std::get_if<std::string>(&made)) {
      ADD_FAILURE() << *error;
      return Engine(InputMode::AllSession);
    }
    return std::move(std::get<Engine>(made));
  }

  std::string path_;
  FakeClock time_;
};

TEST_F(ResumedApprovals, AnOpenApprovalStillCoversItsCall) {
  EventId call, approval;
  {
    Engine engine = open();
    prepare(engine);
    call = wipe(engine).event_id;
    approval = approve_or_fail(engine, call);
    // Another call's approval, used before the crash.
    const EventId other = wipe(engine, "/var").event_id;
    approve_or_fail(engine, other, TrustLevel::Operator);
    ASSERT_TRUE(wipe(engine, "/var").allowed());
  }  // the process ends here
  *time_.now += kApprovalWindowMs / 2;
  Engine resumed = open();
  prepare(resumed);  // the host starts as it did: nothing is loaded twice
  ASSERT_NE(resumed.approval_of(call), nullptr);
  EXPECT_EQ(resumed.approval_of(call)->event_id, approval);
  EXPECT_EQ(resumed.approval_of(call)->trust, TrustLevel::User);
  // The used approval stays used: its call is escalated again.
  EXPECT_EQ(wipe(resumed, "/var").verdict.outcome, Outcome::Escalate);
  // The open one lets its call through once.
  const Decision repeat = wipe(resumed);
  EXPECT_TRUE(repeat.allowed());
  EXPECT_EQ(repeat.approval_event, approval);
  EXPECT_EQ(wipe(resumed).verdict.outcome, Outcome::Escalate);
  // Approving the same call twice is refused after the resume as before it.
  EXPECT_EQ(std::get<ApprovalRefusal>(resumed.approve(call, TrustLevel::User, "ann")),
            ApprovalRefusal::AlreadyApproved);
  // An approval is no user input: a rule asking for it still fires.
  EXPECT_EQ(resumed.propose("mail", bytes("{}"), std::nullopt, std::nullopt).verdict.rule_id,
            "mail-needs-user");
}

TEST_F(ResumedApprovals, ResumedApprovalsLapseWithTheirWindow) {
  EventId call;
  {
    Engine engine = open();
    prepare(engine);
    call = wipe(engine).event_id;
    approve_or_fail(engine, call);
  }
  *time_.now += kApprovalWindowMs + 1;
  Engine resumed = open();
  prepare(resumed);
  ASSERT_NE(resumed.approval_of(call), nullptr);
  const Decision repeat = wipe(resumed);
  EXPECT_EQ(repeat.verdict.outcome, Outcome::Escalate);
  EXPECT_EQ(repeat.approval_event, std::nullopt);
}

// A resumed session and the uninterrupted one answer alike, and a repeat that used its
// approval before the crash is not let through again after it.
TEST_F(ResumedApprovals, AUsedApprovalStaysUsed) {
  EventId call;
  {
    Engine engine = open();
    prepare(engine);
    call = wipe(engine).event_id;
    approve_or_fail(engine, call);
    ASSERT_TRUE(wipe(engine).allowed());
  }
  Engine resumed = open();
  prepare(resumed);
  ASSERT_NE(resumed.approval_of(call), nullptr);
  EXPECT_NE(resumed.approval_of(call)->used_by, std::nullopt);
  EXPECT_EQ(wipe(resumed).verdict.outcome, Outcome::Escalate);
}

// A repeat allowed without needing its approval (the rule that escalated it no longer fires)
// leaves the approval open, before a restart as after it.
TEST_F(ResumedApprovals, ARepeatAllowedWithoutItLeavesTheApprovalOpen) {
  constexpr std::string_view kBurst = R"(
policies:
  - name: burst
    when: {tool: wipe, calls_in_window: {count: 2, window_minutes: 1}}
    action: escalate
)";
  auto start = [](Engine& engine) {
    ASSERT_TRUE(std::holds_alternative<std::size_t>(engine.load_policies_yaml(kBurst)));
    engine.register_tool("wipe", ToolEntry{RiskLevel::Low, std::nullopt});
  };
  EventId call;
  {
    Engine engine = open();
    start(engine);
    wipe(engine, "/a");
    wipe(engine, "/b");
    const Decision third = wipe(engine);  // three calls within the minute
    ASSERT_EQ(third.verdict.outcome, Outcome::Escalate);
    call = third.event_id;
    approve_or_fail(engine, call);
    *time_.now += 2 * 60'000;
    const Decision quiet = wipe(engine);  // alone in its minute: allowed on its own
    ASSERT_TRUE(quiet.allowed());
    ASSERT_EQ(quiet.approval_event, std::nullopt);
  }
  Engine resumed = open();
  start(resumed);
  EXPECT_EQ(resumed.approval_of(call)->used_by, std::nullopt);
  wipe(resumed, "/c");
  const Decision burst = wipe(resumed);  // escalated again, but the approval covers it
  EXPECT_TRUE(burst.allowed());
  EXPECT_EQ(burst.approval_event, resumed.approval_of(call)->event_id);
}

}  // namespace
}  // namespace mobrel
