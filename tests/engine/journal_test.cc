#include "mobrel/graph/journal.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "mobrel/engine.h"
#include "mobrel/graph/graph_writer.h"
#include "mobrel/host_calls.h"

namespace mobrel {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "mobrel-journal-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// A clock that every engine of one test shares: an interrupted session and its resumption
// read the same times as an uninterrupted one.
struct Ticks {
  std::shared_ptr<std::uint64_t> now = std::make_shared<std::uint64_t>(1767225600000);
  Clock clock() const {
    return [now = now] { return (*now)++; };
  }
};

EngineOptions with_journal(const std::string& path, Durability durability = Durability::Flush) {
  EngineOptions options;
  options.journal = JournalOptions{path, durability};
  return options;
}

Engine open_or_fail(const EngineOptions& options, Clock clock) {
  auto made = Engine::open(InputMode::AllSession, options, std::move(clock));
  if (auto* error = std::get_if<std::string>(&made)) {
    ADD_FAILURE() << *error;
    return Engine(InputMode::AllSession);
  }
  return std::move(std::get<Engine>(made));
}

std::string open_error(const EngineOptions& options) {
  auto made = Engine::open(InputMode::AllSession, options);
  if (auto* error = std::get_if<std::string>(&made)) return *error;
  return "(opened)";
}

TEST(JournalOptions, ReadFromTheEngineOptions) {
  struct Case {
    std::string_view json;
    std::string_view error;  // empty: accepted
    Durability durability = Durability::Sync;
  };
  const Case cases[] = {
      {R"({"journal":{"path":"s.journal"}})", "", Durability::Sync},
      {R"({"journal":{"path":"s.journal","durability":"sync"}})", "", Durability::Sync},
      {R"({"journal":{"durability":"flush","path":"s.journal"}})", "", Durability::Flush},
      {R"({"journal":"s.journal"})",
       R"(option 'journal' must be an object {"path":"...","durability":"sync" or "flush"})"},
      {R"({"journal":{"durability":"flush"}})",
       R"(option 'journal' must be an object {"path":"...","durability":"sync" or "flush"})"},
      {R"({"journal":{"path":""}})",
       R"(option 'journal' must be an object {"path":"...","durability":"sync" or "flush"})"},
      {R"({"journal":{"path":"a\u0000b"}})",
       R"(option 'journal' must be an object {"path":"...","durability":"sync" or "flush"})"},
      {R"({"journal":{"path":"s","durability":"fsync"}})",
       R"(option 'journal' must be an object {"path":"...","durability":"sync" or "flush"})"},
      {R"({"journal":{"path":"s","mode":"x"}})", "unknown option 'journal.mode'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto parsed = parse_engine_options(c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<EngineOptions>(parsed));
      const EngineOptions& options = std::get<EngineOptions>(parsed);
      ASSERT_TRUE(options.journal);
      EXPECT_EQ(options.journal->path, "s.journal");
      EXPECT_EQ(options.journal->durability, c.durability);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
      EXPECT_EQ(std::get<std::string>(parsed), c.error);
    }
  }
}

constexpr std::string_view kPolicy = R"(policies:
  - name: no-delete
    when:
      tool: delete_file
    action: deny
    message: deleting is not allowed
)";

// One session's calls, in order: the host's setup (done again after a restart), then steps.
struct Session {
  static void setup(Engine& engine) {
    engine.register_tool("fetch", ToolEntry{RiskLevel::Low, std::nullopt, true});
    engine.register_tool("send_email", ToolEntry{RiskLevel::High, std::string("mail"), false});
    engine.register_tool("delete_file", ToolEntry{});
    ASSERT_TRUE(std::holds_alternative<std::size_t>(engine.load_policies_yaml(kPolicy)));
  }

  // Each step is one host call; what it answered is appended to `seen`.
  static std::vector<std::function<void(Engine&, std::vector<std::string>&)>> steps() {
    using Seen = std::vector<std::string>;
    auto decision = [](const Decision& d) {
      return std::to_string(d.event_id) + ":" + std::string(d.allowed() ? "allow" : "refuse") +
             ":" + d.verdict.rule_id.value_or("-");
    };
    return {
        [](Engine& e, Seen& s) {
          s.push_back(
              std::to_string(e.ingest(bytes("summarise my mail"), TrustLevel::User, nullptr)));
        },
        [=](Engine& e, Seen& s) {
          s.push_back(
              decision(e.propose("fetch", bytes(R"({"url":"x"})"), std::nullopt, std::nullopt)));
        },
        [](Engine& e, Seen& s) {
          s.push_back(std::to_string(e.record_result(1, bytes("page text"), 0)));
        },
        [](Engine& e, Seen& s) {
          e.set_label(0, "pii");
          s.push_back("label");
        },
        [=](Engine& e, Seen& s) {
          s.push_back(decision(
              e.propose("delete_file", bytes(R"({"path":"/"})"), std::nullopt, std::nullopt)));
        },
        [](Engine& e, Seen& s) {
          s.push_back(std::to_string(e.record_result(3, bytes("AKIAABCDEFGHIJKLMNOP"), 1)));
        },
        [=](Engine& e, Seen& s) {
          s.push_back(decision(e.propose("send_email", bytes(R"({"to":"a@b","body":"hi"})"),
                                         std::string_view("mail"), std::nullopt)));
        },
        [](Engine& e, Seen& s) {
          s.push_back(std::to_string(e.ingest(bytes("a web page"), TrustLevel::External, nullptr)));
        },
        [=](Engine& e, Seen& s) {
          s.push_back(decision(
              e.propose("send_email", bytes(R"({"to":"c@d"})"), std::nullopt, std::nullopt)));
        },
    };
  }
};

// What a session leaves that later decisions depend on.
struct State {
  std::vector<std::string> seen;
  std::vector<std::string> digests;
  std::vector<std::string> labels;
  std::size_t rules = 0;
  std::size_t tools = 0;
  bool operator==(const State&) const = default;
};

State state_of(const Engine& engine, std::vector<std::string> seen) {
  State state{std::move(seen), {}, {}, engine.rules().size(), engine.registry().size()};
  for (const Digest& digest : engine.store().digests()) state.digests.push_back(digest_hex(digest));
  for (EventId id = 0; id < engine.store().size(); ++id)
    for (std::string_view label : {"external", "injected", "pii"})
      if (engine.is_traced_to(id, label))
        state.labels.push_back(std::to_string(id) + ":" + std::string(label));
  return state;
}

TEST(JournalResume, EveryCutPointContinuesAsAnUninterruptedSession) {
  const auto steps = Session::steps();
  Ticks reference_ticks;
  Engine reference(InputMode::AllSession, reference_ticks.clock());
  Session::setup(reference);
  std::vector<std::string> reference_seen;
  std::vector<std::size_t> events_after{0};  // events recorded after each step
  for (const auto& step : steps) {
    step(reference, reference_seen);
    events_after.push_back(reference.store().size());
  }
  const State expected = state_of(reference, reference_seen);
  // The session leaves labels of each origin to lose: a tool's external output, the scan's
  // finding, the host's own label.
  for (std::string_view label : {"2:external", "4:injected", "0:pii", "7:external"})
    EXPECT_NE(std::ranges::find(expected.labels, label), expected.labels.end()) << label;

  for (std::size_t cut = 0; cut <= steps.size(); ++cut) {
    SCOPED_TRACE("cut after step " + std::to_string(cut));
    TempDir dir;
    const std::string path = dir.file("s.journal");
    Ticks ticks;
    std::vector<std::string> seen;
    {
      Engine first = open_or_fail(with_journal(path), ticks.clock());
      Session::setup(first);
      for (std::size_t i = 0; i < cut; ++i) steps[i](first, seen);
    }
    Engine resumed = open_or_fail(with_journal(path), ticks.clock());
    EXPECT_EQ(resumed.journal_note(), "");
    EXPECT_EQ(resumed.store().size(), events_after[cut]);
    Session::setup(resumed);  // the host starts as it did: no rule is added twice
    for (std::size_t i = cut; i < steps.size(); ++i) steps[i](resumed, seen);
    EXPECT_EQ(state_of(resumed, seen), expected);
  }
}

TEST(JournalResume, EventLinesAreTheGraphFormatsAndEntriesFollowTheirCall) {
  TempDir dir;
  const std::string path = dir.file("s.journal");
  Ticks ticks;
  std::string exported;
  {
    Engine engine = open_or_fail(with_journal(path), ticks.clock());
    Session::setup(engine);
    std::vector<std::string> seen;
    for (const auto& step : Session::steps()) step(engine, seen);
    std::ostringstream out;
    write_graph(engine.store(), out);
    exported = out.str();
  }
  const std::vector<std::string> lines = lines_of(read_text(path));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), kJournalHeader);
  std::vector<std::string> events;
  std::vector<std::string> entries;
  for (const std::string& line : lines)
    if (line.starts_with(R"({"id":)"))
      events.push_back(line);
    else if (line != kJournalHeader)
      entries.push_back(line.substr(0, line.find(R"(,"chain":")")));
  EXPECT_EQ(join_lines(events), exported);
  EXPECT_EQ(
      entries[0],
      R"({"category":null,"entry":"tool","external_output":true,"name":"fetch","risk":"low")");
  EXPECT_TRUE(entries[3].starts_with(
      R"({"entry":"policies","yaml":"policies:\n  - name: no-delete\n    when:\n)"))
      << entries[3];
  EXPECT_EQ(entries[4],
            R"({"entry":"decision","id":1,"outcome":"allow","reason":"","rule_id":null)");
  EXPECT_EQ(entries[5], R"({"entry":"labels","id":2,"labels":["external"])");
  EXPECT_EQ(entries[6], R"({"entry":"label","id":0,"label":"pii")");
  EXPECT_EQ(
      entries[7],
      R"({"entry":"decision","id":3,"outcome":"deny","reason":"deleting is not allowed","rule_id":"no-delete")");
  EXPECT_EQ(entries[8], R"({"entry":"labels","id":4,"labels":["injected"])");
}

// Rewrites the first line that contains `from`, replacing it with `to`.
std::string edited(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::size_t line_holding(const std::string& text, std::string_view piece) {
  const std::vector<std::string> lines = lines_of(text);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(piece) != std::string::npos) return i + 1;
  return 0;
}

TEST(JournalResume, DamageAnywhereButATornLastLineRefusesToOpen) {
  TempDir dir;
  const std::string path = dir.file("s.journal");
  {
    Ticks ticks;
    Engine engine = open_or_fail(with_journal(path), ticks.clock());
    Session::setup(engine);
    std::vector<std::string> seen;
    for (const auto& step : Session::steps()) step(engine, seen);
  }
  const std::string original = read_text(path);
  const std::string external = R"("trust":3)";
  const std::size_t external_line = line_holding(original, external);
  const std::size_t deny_line = line_holding(original, R"("outcome":"deny")");
  const std::size_t injected_line = line_holding(original, R"("labels":["injected"])");
  const std::size_t label_line = line_holding(original, R"("entry":"label")");
  ASSERT_NE(external_line * deny_line * injected_line * label_line, 0u);
  std::vector<std::string> without_injected = lines_of(original);
  without_injected.erase(without_injected.begin() + static_cast<long>(injected_line) - 1);
  std::vector<std::string> swapped = lines_of(original);
  std::swap(swapped[label_line - 1], swapped[label_line]);

  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  const std::string chain =
      "the chain digest does not match: this line or one before it was "
      "changed, removed or moved";
  const std::vector<Case> cases = {
      {"external content rewritten as user", edited(original, external, R"("trust":2)"),
       "session journal line " + std::to_string(external_line) + ": event id 6: integrity " +
           "digest does not match its fields and inputs"},
      {"a denial rewritten as allowed",
       edited(original, R"("outcome":"deny")", R"("outcome":"allow")"),
       "session journal line " + std::to_string(deny_line) + ": " + chain},
      {"an injected label removed", join_lines(without_injected),
       // the next entry's chain no longer matches
       "session journal line " + std::to_string(injected_line + 1) + ": " + chain},
      {"two lines swapped", join_lines(swapped),
       "session journal line " + std::to_string(label_line + 1) + ": " + chain},
      {"a line in the middle garbled", edited(original, R"({"entry":"label")", R"({"entry"::)"),
       "session journal line " + std::to_string(label_line) + ": not JSON (syntax error)"},
      {"an unknown entry", edited(original, R"("entry":"label")", R"("entry":"lable")"),
       "session journal line " + std::to_string(label_line) + R"(: unknown entry "lable")"},
      {"another file", "{\"id\":0}\n",
       "session journal line 1: not a session journal of version "
       "1 (expected {\"journal\":\"mobrel\",\"version\":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(path, c.text);
    EXPECT_EQ(open_error(with_journal(path)), c.error);
    EXPECT_EQ(read_text(path), c.text);  // a journal that is refused is left as it is
  }
}

TEST(JournalResume, ATornLastLineIsDroppedAndReported) {
  TempDir dir;
  const std::string path = dir.file("s.journal");
  Ticks ticks;
  {
    Engine engine = open_or_fail(with_journal(path), ticks.clock());
    engine.ingest(bytes("a"), TrustLevel::User, nullptr);
  }
  // Without the closing checkpoint, as after a crash: the event's line is the last.
  std::string whole = read_text(path);
  ASSERT_TRUE(lines_of(whole).back().starts_with(R"({"closing":true,"entry":"checkpoint")"));
  whole.resize(whole.rfind('\n', whole.size() - 2) + 1);
  ASSERT_TRUE(lines_of(whole).back().starts_with(R"({"id":0,)"));
  const std::size_t lines = lines_of(whole).size();
  // Every cut inside the last line: its text without the line feed.
  const std::size_t last_start = whole.rfind('\n', whole.size() - 2) + 1;
  for (std::size_t cut = last_start + 1; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    write_text(path, whole.substr(0, cut));
    Engine resumed = open_or_fail(with_journal(path), ticks.clock());
    EXPECT_EQ(resumed.journal_note(), "session journal line " + std::to_string(lines) +
                                          ": a torn last line (without its line feed) was dropped");
    EXPECT_EQ(resumed.store().size(), 0u);
    EXPECT_EQ(resumed.ingest(bytes("b"), TrustLevel::External, nullptr), 0u);
    EXPECT_TRUE(resumed.journal_error() == nullptr);
    const std::string after = read_text(path);
    EXPECT_EQ(after.substr(0, last_start), whole.substr(0, last_start));
    auto parsed = parse_journal(after);
    ASSERT_TRUE(std::holds_alternative<JournalContents>(parsed));
    EXPECT_FALSE(std::get<JournalContents>(parsed).torn_line);
  }
  // A header cut short: the writer died as it created the file.
  write_text(path, kJournalHeader.substr(0, 5));
  Engine fresh = open_or_fail(with_journal(path), ticks.clock());
  EXPECT_EQ(fresh.journal_note(),
            "session journal line 1: a torn last line (without its line feed) was dropped");
  EXPECT_EQ(read_text(path), std::string(kJournalHeader) + "\n");
}

TEST(JournalFailure, AJournalThatCannotBeOpenedMakesNoEngine) {
  TempDir dir;
  write_text(dir.file("plain"), "x");
  EXPECT_EQ(open_error(with_journal(dir.file("none/s.journal"))),
            "cannot open the session journal " + dir.file("none/s.journal") +
                ": No such file or directory");
  EXPECT_EQ(open_error(with_journal(dir.file("plain/s.journal"))),
            "cannot open the session journal " + dir.file("plain/s.journal") + ": Not a directory");
  // One session, one journal: a second engine cannot write it while the first holds it.
  Engine first = open_or_fail(with_journal(dir.file("s.journal")), wall_clock_ms);
  EXPECT_EQ(
      open_error(with_journal(dir.file("s.journal"))),
      "cannot lock the session journal " + dir.file("s.journal") + ": another engine writes it");
}

// Limits the size of files this process writes, and ignores the signal that going past it
// raises, for the life of the object.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_handler_);
  }

 private:
  rlimit saved_{};
  void (*saved_handler_)(int) = nullptr;
};

TEST(JournalFailure, AFullFileFailsClosedAndLeavesOnlyWholeLines) {
  for (Durability durability : {Durability::Flush, Durability::Sync}) {
    TempDir dir;
    const std::string path = dir.file("s.journal");
    Ticks ticks;
    auto made = engine_from_options(
        host_bytes(R"({"journal":{"path":")" + path + R"(","durability":")" +
                   (durability == Durability::Sync ? "sync" : "flush") + "\"}}"));
    ASSERT_TRUE(std::holds_alternative<Engine>(made));
    Engine& engine = std::get<Engine>(made);
    HostCalls calls(engine);
    std::uint64_t id = 99;
    ASSERT_EQ(calls.ingest(host_bytes("hello"), MOBREL_TRUST_USER, {}, id).code, MOBREL_OK);
    const std::string before = read_text(path);
    const std::string error = "{\"error\":\"the session journal cannot be written (write " + path +
                              ": File too large); the engine accepts no further calls\"}";
    {
      // Room for part of the next line only: the line is cut short, then removed.
      FileSizeLimit limit(before.size() + 40);
      id = 99;
      HostAnswer answer = calls.propose(host_bytes("fetch"), host_bytes("{}"), {}, nullptr, 0, id);
      EXPECT_EQ(answer.code, MOBREL_REJECTED);
      EXPECT_EQ(answer.text, error);
      EXPECT_EQ(id, 99u);  // no event id for a refused call
    }
    // The room is back, but the engine refuses every call from now on.
    std::uint64_t next = 99;
    EXPECT_EQ(calls.ingest(host_bytes("x"), MOBREL_TRUST_USER, {}, next).text, error);
    EXPECT_EQ(calls.record_result(1, host_bytes("x"), 0, next).text, error);
    EXPECT_EQ(calls.set_label(0, host_bytes("x")).text, error);
    EXPECT_EQ(calls.register_tool(host_bytes("t"), {}).text, error);
    EXPECT_EQ(calls.load_policies_yaml(host_bytes(kPolicy)).text, error);
    EXPECT_EQ(calls.propose(host_bytes("fetch"), host_bytes("{}"), {}, nullptr, 0, next).code,
              MOBREL_REJECTED);
    EXPECT_EQ(next, 99u);
    Decision direct = engine.propose("fetch", bytes("{}"), std::nullopt, std::nullopt);
    EXPECT_EQ(direct.verdict.outcome, Outcome::Deny);
    EXPECT_EQ(direct.verdict.rule_id, "journal");
    EXPECT_EQ(read_text(path), before);  // nothing half-written stays
  }
}

TEST(JournalCheckpoints, OptionsSayHowOftenAndWithWhichKey) {
  struct Case {
    std::string_view json;
    std::string_view error;  // empty: accepted
    std::uint64_t every = kDefaultCheckpointEvery;
    std::string_view key;
  };
  const Case cases[] = {
      {R"({"journal":{"path":"s"}})", "", kDefaultCheckpointEvery, ""},
      {R"({"journal":{"path":"s","checkpoint_every":5,"signing_key":"k"}})", "", 5, "k"},
      {R"({"journal":{"path":"s","checkpoint_every":0}})", "", 0, ""},
      {R"({"journal":{"path":"s","checkpoint_every":-1}})",
       "option 'journal.checkpoint_every' must be a whole number of events (0: only when the "
       "engine is freed)",
       0, ""},
      {R"({"journal":{"path":"s","checkpoint_every":"10"}})",
       "option 'journal.checkpoint_every' must be a whole number of events (0: only when the "
       "engine is freed)",
       0, ""},
      {R"({"journal":{"path":"s","signing_key":""}})",
       "option 'journal.signing_key' must be the path of a key file", 0, ""},
      {R"({"journal":{"path":"s","signing_key":7}})",
       "option 'journal.signing_key' must be the path of a key file", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto parsed = parse_engine_options(c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<EngineOptions>(parsed));
      const JournalOptions& journal = *std::get<EngineOptions>(parsed).journal;
      EXPECT_EQ(journal.checkpoint_every, c.every);
      EXPECT_EQ(journal.signing_key, c.key);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
      EXPECT_EQ(std::get<std::string>(parsed), c.error);
    }
  }
}

// The checkpoint lines of a journal: (events, closing), and whether each counts the events
// before it and names the last one's digest.
std::vector<std::pair<std::uint64_t, bool>> checkpoints_of(const std::string& text) {
  std::vector<std::pair<std::uint64_t, bool>> out;
  auto parsed = parse_journal(text);
  EXPECT_TRUE(std::holds_alternative<JournalContents>(parsed));
  if (!std::holds_alternative<JournalContents>(parsed)) return out;
  std::uint64_t events = 0;
  std::optional<Digest> last;
  for (const JournalLine& line : std::get<JournalContents>(parsed).lines) {
    if (line.event) {
      ++events;
      last = line.event->integrity;
    } else if (line.entry.kind == "checkpoint") {
      EXPECT_EQ(line.entry.events, events) << "line " << line.line;
      EXPECT_EQ(line.entry.integrity, last) << "line " << line.line;
      out.emplace_back(line.entry.events, line.entry.closing);
    }
  }
  EXPECT_TRUE(std::get<JournalContents>(parsed).broken_chain.empty());
  return out;
}

TEST(JournalCheckpoints, EveryNEventsAndAtTheEndAcrossAResume) {
  using Points = std::vector<std::pair<std::uint64_t, bool>>;
  const auto steps = Session::steps();
  // Steps 0-3 record events 0-2 (step 3 sets a label); the rest record events 3-7.
  struct Case {
    std::uint64_t every;
    Points points;
  };
  const Case cases[] = {
      // the first engine closes after 3 events; the schedule goes on counting from the last
      // checkpoint
      {2, {{2, false}, {3, true}, {5, false}, {7, false}, {8, true}}},
      {3, {{3, false}, {3, true}, {6, false}, {8, true}}},
      {0, {{3, true}, {8, true}}},
      {kDefaultCheckpointEvery, {{3, true}, {8, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.every);
    TempDir dir;
    EngineOptions options = with_journal(dir.file("s.journal"));
    options.journal->checkpoint_every = c.every;
    Ticks ticks;
    std::vector<std::string> seen;
    {
      Engine first = open_or_fail(options, ticks.clock());
      Session::setup(first);
      for (std::size_t i = 0; i < 4; ++i) steps[i](first, seen);
    }
    Engine resumed = open_or_fail(options, ticks.clock());
    Session::setup(resumed);
    for (std::size_t i = 4; i < steps.size(); ++i) steps[i](resumed, seen);
    ASSERT_EQ(resumed.store().size(), 8u);
    { Engine closed = std::move(resumed); }
    EXPECT_EQ(checkpoints_of(read_text(dir.file("s.journal"))), c.points);
  }
}

TEST(JournalCheckpoints, SignedWithTheConfiguredKeyAndResumedOnlyWithIt) {
  TempDir dir;
  const SigningKey key = new_signing_key(), other = new_signing_key();
  write_text(dir.file("a.key"), signing_key_text(key));
  write_text(dir.file("b.key"), signing_key_text(other));
  write_text(dir.file("bad.key"), "abc\n");
  EngineOptions options = with_journal(dir.file("s.journal"));
  options.journal->checkpoint_every = 1;
  options.journal->signing_key = dir.file("a.key");
  {
    Engine engine = open_or_fail(options, wall_clock_ms);
    engine.ingest(bytes("a"), TrustLevel::External, nullptr);
  }
  auto parsed = parse_journal(read_text(dir.file("s.journal")));
  ASSERT_TRUE(std::holds_alternative<JournalContents>(parsed));
  std::size_t signed_points = 0;
  for (const JournalLine& line : std::get<JournalContents>(parsed).lines) {
    if (line.event || line.entry.kind != "checkpoint") continue;
    ++signed_points;
    EXPECT_TRUE(checkpoint_signed_by(line.entry, public_key_of(key)));
    EXPECT_FALSE(checkpoint_signed_by(line.entry, public_key_of(other)));
  }
  EXPECT_EQ(signed_points, 2u);  // after event 0, and the closing one

  // Resumed with the same key it goes on; with another, or a key that cannot be read, not.
  { Engine again = open_or_fail(options, wall_clock_ms); }
  const std::string before = read_text(dir.file("s.journal"));
  options.journal->signing_key = dir.file("b.key");
  EXPECT_EQ(open_error(options),
            "session journal line 4: the checkpoint's signature is not the signing key's");
  options.journal->signing_key = dir.file("bad.key");
  EXPECT_EQ(open_error(options), "the signing key " + dir.file("bad.key") +
                                     " does not hold 64 lower-case hex digits (the key's 32 "
                                     "bytes)");
  options.journal->signing_key = dir.file("none.key");
  EXPECT_EQ(open_error(options),
            "cannot read the signing key " + dir.file("none.key") + ": No such file or directory");
  EXPECT_EQ(read_text(dir.file("s.journal")), before);
  // A new journal is not created under a key that cannot be read.
  options.journal->path = dir.file("new.journal");
  EXPECT_NE(open_error(options), "(opened)");
  EXPECT_FALSE(fs::exists(dir.file("new.journal")));
}

TEST(JournalDecisions, AnApprovedCallNamesItsApprovalInTheJournalAndTheExport) {
  TempDir dir;
  const std::string path = dir.file("s.journal");
  Ticks ticks;
  std::vector<RecordedDecision> decisions;
  std::string exported;
  {
    Engine engine = open_or_fail(with_journal(path), ticks.clock());
    engine.register_tool("wipe", ToolEntry{});
    ASSERT_TRUE(std::holds_alternative<std::size_t>(
        engine.load_policies_yaml("policies:\n  - name: wipe-needs-review\n    when: {tool: wipe}\n"
                                  "    action: escalate\n    message: wiping needs a person\n")));
    for (int round = 0; round < 2; ++round) {
      Decision d = engine.propose("wipe", bytes(R"({"path":"/tmp"})"), std::nullopt, std::nullopt);
      decisions.push_back(RecordedDecision{d.event_id, d.verdict, d.approval_event});
      if (round == 0) {
        ASSERT_TRUE(
            std::holds_alternative<EventId>(engine.approve(d.event_id, TrustLevel::User, "ann")));
      }
    }
    std::ostringstream out;
    write_graph_with_decisions(engine.store(), decisions, out);
    exported = out.str();
  }
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(decisions[0].verdict.outcome, Outcome::Escalate);
  ASSERT_EQ(decisions[1].approval, EventId{1});  // the approval's event
  const std::string line = R"({"approval":1,"entry":"decision","id":2,"outcome":"allow",)";
  EXPECT_NE(read_text(path).find(line), std::string::npos);
  EXPECT_NE(exported.find(line), std::string::npos);
  // Both read back with the approval; a resumed engine hands the journal's decisions out.
  auto from_export = parse_export(exported);
  ASSERT_TRUE(std::holds_alternative<JournalContents>(from_export));
  EXPECT_TRUE(std::get<JournalContents>(from_export).broken_chain.empty());
  Engine resumed = open_or_fail(with_journal(path), ticks.clock());
  const std::vector<RecordedDecision>& back = resumed.resumed_decisions();
  ASSERT_EQ(back.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back[i].id, decisions[i].id);
    EXPECT_EQ(back[i].verdict.outcome, decisions[i].verdict.outcome);
    EXPECT_EQ(back[i].verdict.rule_id, decisions[i].verdict.rule_id);
    EXPECT_EQ(back[i].verdict.reason, decisions[i].verdict.reason);
    EXPECT_EQ(back[i].approval, decisions[i].approval);
  }
}

// A tmpfs mounted on a directory for the life of the object, when this process may mount
// (as root); tests that need one are skipped, saying why, where it may not.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& path, std::string_view size, bool read_only) : path_(path) {
    fs::create_directory(path);
    const std::string data = "size=" + std::string(size);
    mounted_ =
        ::mount("tmpfs", path.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, data.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  bool remount_read_only() {
    return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

TEST(JournalFailure, AReadOnlyFileSystemMakesNoEngine) {
  TempDir dir;
  SmallFileSystem ro(dir.file("ro"), "64k", true);
  if (!ro.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << ro.error();
  const std::string path = dir.file("ro/s.journal");
  EXPECT_EQ(open_error(with_journal(path)),
            "cannot open the session journal " + path + ": Read-only file system");
  EXPECT_FALSE(fs::exists(path));

  // A journal whose file system became read-only since: it is not resumed.
  SmallFileSystem later(dir.file("later"), "64k", false);
  ASSERT_TRUE(later.mounted()) << later.error();
  const std::string kept = dir.file("later/s.journal");
  {
    Engine engine = open_or_fail(with_journal(kept), wall_clock_ms);
    engine.ingest(bytes("a"), TrustLevel::External, nullptr);
  }
  const std::string before = read_text(kept);
  ASSERT_TRUE(later.remount_read_only());
  EXPECT_EQ(open_error(with_journal(kept)),
            "cannot open the session journal " + kept + ": Read-only file system");
  EXPECT_EQ(read_text(kept), before);
}

TEST(JournalFailure, AFullFileSystemFailsClosedAndTheJournalResumesAfterIt) {
  for (Durability durability : {Durability::Flush, Durability::Sync}) {
    SCOPED_TRACE(durability == Durability::Sync ? "sync" : "flush");
    TempDir dir;
    SmallFileSystem small(dir.file("small"), "32k", false);
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.error();
    const std::string path = dir.file("small/s.journal");
    std::size_t recorded = 0;
    std::string refused;
    {
      Engine engine = open_or_fail(with_journal(path, durability), wall_clock_ms);
      Session::setup(engine);
      // Calls until the file system is full: the first that cannot be written is refused.
      for (int i = 0; i < 1000 && !engine.journal_error(); ++i) {
        engine.ingest(bytes("page"), TrustLevel::User, nullptr);
        if (engine.journal_error()) break;
        Decision d = engine.propose("fetch", bytes(R"({"url":"x"})"), std::nullopt, std::nullopt);
        if (engine.journal_error()) {
          EXPECT_EQ(d.verdict.outcome, Outcome::Deny);
          EXPECT_EQ(d.verdict.rule_id, "journal");
        }
      }
      ASSERT_NE(engine.journal_error(), nullptr);
      refused = *engine.journal_error();
      recorded = engine.store().size();
    }  // a broken journal gets no closing checkpoint
    EXPECT_EQ(refused, "the session journal cannot be written (write " + path +
                           ": No space left on device); the engine accepts no further calls");
    // Only whole lines are left: the file reads without a torn line, and resumes with every
    // event whose call returned before the failure.
    const std::string text = read_text(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    auto parsed = parse_journal(text);
    ASSERT_TRUE(std::holds_alternative<JournalContents>(parsed));
    EXPECT_FALSE(std::get<JournalContents>(parsed).torn_line);
    EXPECT_TRUE(std::get<JournalContents>(parsed).broken_chain.empty());
    const std::uint64_t journalled = std::get<JournalContents>(parsed).events;
    // The call whose lines failed is in memory, not in the file.
    EXPECT_EQ(journalled + 1, recorded);
    auto made = Engine::open(InputMode::AllSession, with_journal(path, durability));
    // With no room for even the closing checkpoint, the resumed engine still opens.
    ASSERT_TRUE(std::holds_alternative<Engine>(made)) << std::get<std::string>(made);
    EXPECT_EQ(std::get<Engine>(made).store().size(), journalled);
  }
}

TEST(JournalFailure, ANewJournalThatCannotTakeItsHeaderIsNotLeftBehind) {
  TempDir dir;
  const std::string path = dir.file("s.journal");
  FileSizeLimit limit(10);
  EXPECT_EQ(open_error(with_journal(path)), "the session journal cannot be written (write " + path +
                                                ": File too large); the engine accepts no "
                                                "further calls");
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace mobrel

namespace mobrel {
namespace {

// A host killed at a random point: a child process drives an engine with a journal (each
// call synced before it returns) and is killed with SIGKILL; the parent resumes the journal,
// starts as the host would (registrations and the document again), finishes the session,
// and must end exactly where an uninterrupted run of the same calls ends.
TEST(JournalCrash, AKilledHostResumesToTheUninterruptedSession) {
  using Step = std::function<void(Engine&, std::vector<std::string>&)>;
  std::vector<Step> steps;
  for (int round = 0; round < 3; ++round)
    for (const auto& step : Session::steps()) steps.push_back(step);

  // Checkpoints every 4 events, signed: resuming reads them back and checks each.
  TempDir key_dir;
  write_text(key_dir.file("k"), signing_key_text(new_signing_key()));
  auto options = [&](const std::string& path, Durability durability = Durability::Flush) {
    EngineOptions made = with_journal(path, durability);
    made.journal->checkpoint_every = 4;
    made.journal->signing_key = key_dir.file("k");
    return made;
  };

  // The uninterrupted run: after each step, the journal's line count and the clock.
  TempDir reference_dir;
  Ticks reference_ticks;
  std::vector<std::string> reference_seen;
  std::vector<std::size_t> lines_after;
  std::vector<std::uint64_t> ticks_after;
  State expected;
  {
    const std::string path = reference_dir.file("s.journal");
    Engine reference = open_or_fail(options(path), reference_ticks.clock());
    Session::setup(reference);
    auto record = [&] {
      lines_after.push_back(lines_of(read_text(path)).size());
      ticks_after.push_back(*reference_ticks.now);
    };
    record();
    for (const Step& step : steps) {
      step(reference, reference_seen);
      record();
    }
    expected = state_of(reference, reference_seen);
  }

  std::uint64_t seed = 0x9e3779b97f4a7c15u;
  auto random_below = [&seed](std::uint64_t bound) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed % bound;
  };
  std::size_t cuts_inside = 0;
  for (int run = 0; run < 24; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TempDir dir;
    const std::string path = dir.file("s.journal");
    int reported[2];
    ASSERT_EQ(::pipe(reported), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(reported[0]);
      Ticks ticks;
      auto made =
          Engine::open(InputMode::AllSession, options(path, Durability::Sync), ticks.clock());
      if (!std::holds_alternative<Engine>(made)) ::_exit(3);
      Engine& engine = std::get<Engine>(made);
      Session::setup(engine);
      std::vector<std::string> seen;
      for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i](engine, seen);
        const char done = static_cast<char>(i);
        if (::write(reported[1], &done, 1) != 1) ::_exit(4);
      }
      ::pause();  // killed here at the latest
      ::_exit(0);
    }
    ::close(reported[1]);
    std::size_t returned = 0;  // steps the child saw return
    if (run % 2 == 0) {
      ::usleep(static_cast<useconds_t>(random_below(60000)));  // anywhere, setup included
    } else {
      // Right after a step in the middle returned: the kill lands while the next one runs.
      const std::size_t after = static_cast<std::size_t>(random_below(steps.size() - 2));
      for (char done; returned <= after && ::read(reported[0], &done, 1) == 1;)
        returned = std::size_t(done) + 1;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    for (char done; ::read(reported[0], &done, 1) == 1;) returned = std::size_t(done) + 1;
    ::close(reported[0]);
    if (!fs::exists(path)) continue;  // killed before it made the journal

    // The journal holds whole calls: find how many steps it holds.
    const std::string text = read_text(path);
    auto parsed = parse_journal(text);
    ASSERT_TRUE(std::holds_alternative<JournalContents>(parsed));
    const std::size_t lines = 1 + std::get<JournalContents>(parsed).lines.size();
    const auto at = std::ranges::find(lines_after, lines);
    if (at == lines_after.end()) {
      EXPECT_LT(lines, lines_after.front()) << "a call's lines were written only in part";
      continue;  // killed during the host's setup
    }
    const std::size_t held = static_cast<std::size_t>(at - lines_after.begin());
    EXPECT_GE(held, returned) << "a call that returned is missing from the synced journal";
    if (held > 0 && held < steps.size()) ++cuts_inside;

    Ticks ticks;
    *ticks.now = ticks_after[held];
    Engine resumed = open_or_fail(options(path), ticks.clock());
    Session::setup(resumed);
    std::vector<std::string> seen(reference_seen.begin(),
                                  reference_seen.begin() + static_cast<long>(held));
    for (std::size_t i = held; i < steps.size(); ++i) steps[i](resumed, seen);
    EXPECT_EQ(state_of(resumed, seen), expected);
  }
  EXPECT_GT(cuts_inside, 0u);  // some kills did land inside the session
}

}  // namespace
}  // namespace mobrel
