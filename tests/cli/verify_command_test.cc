// `mobrel verify`: its exit codes and what it prints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "cli/commands.h"
#include "graph/graph_session.h"

namespace mobrel::cli {
namespace {

using Lines = std::vector<std::string>;
using graph_testing::export_lines;
using graph_testing::join_lines;
using graph_testing::recorded_session;

class VerifyCommandTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& text) {
    path_ = std::filesystem::temp_directory_path() /
            ("mobrel_verify_" + std::to_string(::getpid()) + ".jsonl");
    std::ofstream(path_, std::ios::binary) << text;
    return path_;
  }
  void TearDown() override { std::filesystem::remove(path_); }

  int run(const std::vector<std::string_view>& args) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int code = run_verify(args);
    out_ = ::testing::internal::GetCapturedStdout();
    err_ = ::testing::internal::GetCapturedStderr();
    return code;
  }

  std::filesystem::path path_;
  std::string out_, err_;
};

TEST_F(VerifyCommandTest, ExitCodesAndOutput) {
  Lines lines = export_lines(recorded_session());
  std::string path = write(join_lines(lines)).string();
  EXPECT_EQ(run({path}), 0);
  EXPECT_EQ(out_, "5 records verified: every integrity digest matches\n");

  std::swap(lines[3], lines[4]);
  write(join_lines(lines));
  EXPECT_EQ(run({path}), 1);
  EXPECT_EQ(
      out_,
      "id 3: out of order (line 5)\nid 4: out of order (line 4)\n2 problems in 5 records of " +
          path + "\n");

  lines.insert(lines.begin() + 1, "garbage");
  write(join_lines(lines));
  EXPECT_EQ(run({path}), 2);
  EXPECT_EQ(err_.find("mobrel verify: " + path + ":2: not JSON"), 0u) << err_;
}

// A journal written by an engine driving the recorded session's calls, with a checkpoint
// after every two events, signed with the key in `key_path` if one is given.
std::string journal_text(const std::filesystem::path& path, const std::string& key_path = "",
                         std::string_view label = "reviewed") {
  std::filesystem::remove(path);
  {
    EngineOptions options;
    options.journal = JournalOptions{path.string(), Durability::Flush};
    options.journal->checkpoint_every = 2;
    options.journal->signing_key = key_path;
    auto ticks = std::make_shared<std::uint64_t>(1000);
    auto made = Engine::open(InputMode::AllSession, options, [ticks] { return (*ticks)++; });
    EXPECT_TRUE(std::holds_alternative<Engine>(made));
    if (!std::holds_alternative<Engine>(made)) return {};
    Engine& engine = std::get<Engine>(made);
    engine.register_tool("fetch", ToolEntry{RiskLevel::Low, std::string("network_outbound")});
    const std::string_view page = "<html>page</html>";
    engine.ingest({reinterpret_cast<const std::uint8_t*>(page.data()), page.size()},
                  TrustLevel::External, nullptr);
    const std::string_view params = R"({"url":"x"})";
    Decision call = engine.propose(
        "fetch", {reinterpret_cast<const std::uint8_t*>(params.data()), params.size()},
        std::nullopt, std::nullopt);
    engine.record_result(call.event_id, {}, 0);
    engine.set_label(0, label);
  }  // freed: the closing checkpoint
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Lines split_lines(const std::string& text) {
  Lines out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class VerifyJournalTest : public VerifyCommandTest {
 protected:
  void SetUp() override {
    keys_ = std::filesystem::temp_directory_path() /
            ("mobrel_verify_keys_" + std::to_string(::getpid()));
    std::filesystem::remove_all(keys_);
    std::filesystem::create_directory(keys_);
    for (const char* name : {"a", "b"}) {
      ASSERT_EQ(run({"--keygen", key(name), pub(name)}), 0) << err_;
      EXPECT_EQ(out_, "public key " + read(pub(name)));
    }
  }
  void TearDown() override {
    VerifyCommandTest::TearDown();
    std::filesystem::remove_all(keys_);
  }
  std::string key(const std::string& name) const { return (keys_ / (name + ".key")).string(); }
  std::string pub(const std::string& name) const { return (keys_ / (name + ".pub")).string(); }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path keys_;
};

// What each line of journal_text() is.
enum class Kind { Header, Event, Checkpoint, Closing, Other };
const Kind kKinds[] = {Kind::Header, Kind::Other,      Kind::Event, Kind::Other, Kind::Event,
                       Kind::Other,  Kind::Checkpoint, Kind::Event, Kind::Other, Kind::Closing};

// The report of `mobrel verify` on the first `kept` lines, but for the final digest.
std::string expected_report(std::size_t kept, bool signed_journal, bool with_key) {
  std::size_t events = 0, checkpoints = 0, confirmed = 0, confirmed_line = 0;
  for (std::size_t i = 0; i < kept; ++i) {
    if (kKinds[i] == Kind::Event) ++events;
    if (kKinds[i] == Kind::Checkpoint || kKinds[i] == Kind::Closing) {
      ++checkpoints;
      confirmed = events;
      confirmed_line = i + 1;
    }
  }
  std::string out =
      events == 0
          ? "the journal holds no events (" + std::to_string(kept - 1) + " other lines verified)\n"
          : std::to_string(events) + " records and " + std::to_string(kept - 1 - events) +
                " other lines verified: every digest matches\n";
  const std::size_t signed_count = signed_journal ? checkpoints : 0;
  out += "checkpoints: " + std::to_string(checkpoints) + ", " + std::to_string(signed_count) +
         " signed" +
         (signed_count == 0 ? ""
          : with_key        ? ", every signature checked with the key"
                            : " (signatures not checked: give --key PUBLIC.key)") +
         "\n";
  out += kept == 10 ? "closed: the file ends with the checkpoint written when the engine was "
                      "freed\n"
                    : "not closed: the file ends without the checkpoint written when an engine "
                      "is freed (the writer stopped, or the end of the file was cut off)\n";
  if (events > confirmed)
    out +=
        "unconfirmed: " + std::to_string(events - confirmed) + " of " + std::to_string(events) +
        " events come after the last " + (with_key ? "signed " : "") + "checkpoint" +
        (confirmed_line ? " (line " + std::to_string(confirmed_line) + ")" : " (there is none)") +
        "\n";
  return out;
}

TEST_F(VerifyJournalTest, CutAtEveryLineAndInTheMiddleOfEach) {
  const std::string path = write("").string();
  for (bool signed_journal : {false, true}) {
    const std::string whole = journal_text(path_, signed_journal ? key("a") : "");
    const Lines lines = split_lines(whole);
    ASSERT_EQ(lines.size(), std::size(kKinds));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (kKinds[i] == Kind::Checkpoint || kKinds[i] == Kind::Closing) {
        EXPECT_TRUE(lines[i].starts_with(kKinds[i] == Kind::Closing
                                             ? R"({"closing":true,"entry":"checkpoint")"
                                             : R"({"closing":false,"entry":"checkpoint")"))
            << lines[i];
        EXPECT_EQ(lines[i].find(R"("signature":")") != std::string::npos, signed_journal);
      }
    }
    std::set<std::string> finals;
    for (const bool with_key : {false, true}) {
      if (with_key && !signed_journal) continue;
      for (std::size_t kept = 1; kept <= lines.size(); ++kept) {
        SCOPED_TRACE(::testing::Message()
                     << "signed " << signed_journal << " key " << with_key << " kept " << kept);
        const Lines head(lines.begin(), lines.begin() + static_cast<long>(kept));
        std::vector<std::string> args;
        if (with_key) args = {"--key", pub("a")};
        args.push_back(path);
        const std::vector<std::string_view> views(args.begin(), args.end());
        // With the key, a file cut before the first checkpoint has nothing signed.
        const bool nothing_signed = with_key && kept < 7;
        const std::string no_signature =
            "no signed checkpoint: nothing in the file is confirmed by the key\n";
        for (const bool torn : {false, true}) {
          if (torn && kept == lines.size()) continue;
          write(join_lines(head) + (torn ? lines[kept].substr(0, lines[kept].size() / 2) : ""));
          const std::string torn_note =
              torn ? "line " + std::to_string(kept + 1) +
                         ": torn last line (no line feed): the writer stopped in it; not read\n"
                   : "";
          if (nothing_signed) {
            EXPECT_EQ(run(views), 1);
            EXPECT_EQ(out_.substr(0, no_signature.size() + torn_note.size()),
                      no_signature + torn_note);
            continue;
          }
          EXPECT_EQ(run(views), 0) << err_;
          const std::string report = torn_note + expected_report(kept, signed_journal, with_key);
          ASSERT_EQ(out_.substr(0, report.size()), report);
          EXPECT_EQ(out_.substr(report.size(), 14), "final digest: ");
          EXPECT_EQ(out_.size(), report.size() + 14 + 64 + 1);
          if (!torn) finals.insert(out_.substr(report.size()));
        }
      }
      // Each cut has its own final digest.
      EXPECT_EQ(finals.size(), lines.size() - (with_key ? 6 : 0));
      finals.clear();
    }
  }
}

TEST_F(VerifyJournalTest, ForgedAndEditedCheckpointsFailWithTheKey) {
  const std::string path = write("").string();
  const std::string genuine = journal_text(path_, key("a"));
  const std::string other_key = journal_text(path_, key("b"));
  const std::string unsigned_journal = journal_text(path_);
  const std::string relabelled = journal_text(path_, key("b"), "ok");
  const std::string not_signed = "the checkpoint is not signed";
  const std::string forged =
      "the checkpoint's signature does not verify with the key: it was not written with the "
      "signing key";
  const std::string chain =
      "chain digest does not match: this line or one before it was changed, removed or moved";
  // The closing checkpoint's signature with one digit changed.
  std::string flipped = genuine;
  const std::size_t signature = flipped.rfind(R"("signature":")") + 13;
  flipped[signature] = flipped[signature] == '0' ? '1' : '0';
  std::string recounted = genuine;
  const std::size_t count = recounted.find(R"("events":2)");
  ASSERT_NE(count, std::string::npos);
  recounted.replace(count, 10, R"("events":3)");
  // The genuine journal's first checkpoint, then the lines of one relabelled with key b.
  const Lines genuine_lines = split_lines(genuine), relabelled_lines = split_lines(relabelled);
  Lines spliced(genuine_lines.begin(), genuine_lines.begin() + 7);
  spliced.insert(spliced.end(), relabelled_lines.begin() + 7, relabelled_lines.end());

  struct Case {
    std::string name;
    std::string text;
    Lines problems;
  };
  const std::vector<Case> cases = {
      {"written with another key", other_key, {"line 7: " + forged, "line 10: " + forged}},
      {"written without a key",
       unsigned_journal,
       {"line 7: " + not_signed, "line 10: " + not_signed,
        "no signed checkpoint: nothing in the file is confirmed by the key"}},
      {"a signature digit changed", flipped, {"line 10: " + chain, "line 10: " + forged}},
      {"a count changed",
       recounted,
       {"line 7: " + chain, "line 9: " + chain, "line 10: " + chain,
        "line 7: cut short: the checkpoint counts 3 events, only 2 come before it",
        "line 7: " + forged, "line 10: " + forged}},
      {"a label rewritten after a genuine checkpoint, signed with another key",
       join_lines(spliced),
       {"line 9: " + chain, "line 10: " + chain, "line 10: " + forged}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    EXPECT_EQ(run({"--key", pub("a"), path}), 1);
    EXPECT_EQ(split_lines(out_), [&] {
      Lines out = c.problems;
      out.push_back(std::to_string(c.problems.size()) +
                    " problems in 3 records and 6 other lines of " + path);
      return out;
    }()) << out_;
  }
  // The genuine journal verifies with its key, and is refused with the other one.
  write(genuine);
  EXPECT_EQ(run({"--key", pub("a"), path}), 0) << out_;
  EXPECT_EQ(run({"--key", pub("b"), path}), 1);
}

TEST_F(VerifyJournalTest, EditedLinesAreFound) {
  const std::string path = write("").string();
  const std::string whole = journal_text(path_);
  struct Case {
    std::string name;
    std::string from, to;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"external content rewritten as user", R"("trust":3)", R"("trust":2)",
       "id 0: integrity digest does not match its fields and inputs\n"},
      {"a decision's reason rewritten", R"("reason":")", R"("reason":"fine, )",
       "line 6: chain digest does not match: this line or one before it was changed, removed "
       "or moved\n"},
      {"a label rewritten", R"("label":"reviewed")", R"("label":"ok")",
       "line 9: chain digest does not match: this line or one before it was changed, removed "
       "or moved\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = whole;
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    write(text.replace(at, c.from.size(), c.to));
    EXPECT_EQ(run({path}), 1);
    EXPECT_EQ(out_.substr(0, c.out.size()), c.out) << out_;
  }
}

TEST_F(VerifyJournalTest, KeyErrors) {
  const std::string path = write("").string();
  write(journal_text(path_, key("a")));
  // --keygen on an existing key writes its public key again.
  const std::string again = (keys_ / "again.pub").string();
  EXPECT_EQ(run({"--keygen", key("a"), again}), 0);
  EXPECT_EQ(read(again), read(pub("a")));
  EXPECT_EQ(std::filesystem::status(key("a")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string bad = (keys_ / "bad.pub").string();
  std::ofstream(bad) << "not a key\n";
  EXPECT_EQ(run({"--key", bad, path}), 2);
  EXPECT_EQ(err_, "mobrel verify: the public key " + bad +
                      " does not hold 64 lower-case hex digits (the key's 32 bytes)\n");
  EXPECT_EQ(run({"--key", (keys_ / "none.pub").string(), path}), 2);
  EXPECT_EQ(err_, "mobrel verify: cannot read the public key " + (keys_ / "none.pub").string() +
                      ": No such file or directory\n");
  // An export holds no checkpoints.
  write(join_lines(export_lines(recorded_session())));
  EXPECT_EQ(run({"--key", pub("a"), path}), 2);
  EXPECT_EQ(err_, "mobrel verify: " + path +
                      " is no session journal: --key checks a journal's checkpoints\n");
}

TEST_F(VerifyCommandTest, AnEmptyExportSaysItHoldsNoEvents) {
  const std::string path = write("").string();
  EXPECT_EQ(run({path}), 0);
  EXPECT_EQ(out_, "the file holds no events\n");
}

TEST_F(VerifyCommandTest, UsageErrors) {
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_NE(out_.find("usage: mobrel verify [--key PUBLIC.key] GRAPH.jsonl | SESSION.journal"),
            std::string::npos);
  EXPECT_EQ(run({}), 2);
  EXPECT_EQ(run({"a", "b"}), 2);
  EXPECT_EQ(run({"/nonexistent/graph.jsonl"}), 2);
  EXPECT_EQ(err_, "mobrel verify: cannot open /nonexistent/graph.jsonl\n");
}

}  // namespace
}  // namespace mobrel::cli
