// `mobrel report`: reading a session's export or journal, and writing its page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/commands.h"
#include "cli/file_text.h"
#include "cli/report/report_page.h"
#include "cli/report/report_session.h"
#include "graph/graph_session.h"
#include "mobrel/engine_options.h"

namespace mobrel::cli {
namespace {

using graph_testing::export_lines;
using graph_testing::join_lines;
using graph_testing::recorded_session;

std::filesystem::path scratch(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("mobrel_report_" + std::to_string(::getpid()) + "_" + name);
}

std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

ReportSession read_ok(const std::string& text, std::string_view annotations = {}) {
  auto read = read_report_session(text, {}, annotations);
  if (auto* fault = std::get_if<ReportFault>(&read)) {
    ADD_FAILURE() << "line " << fault->line << ": " << fault->message;
    return {};
  }
  return std::move(std::get<ReportSession>(read));
}

TEST(ReportScriptSafeJson, EscapesWhatCouldEndTheScriptElementAndNothingElse) {
  struct Case {
    std::string json;
    std::string safe;
  } cases[] = {
      {R"(["</script><script>"])", R"(["\u003c/script\u003e\u003cscript\u003e"])"},
      {R"(["a & b"])", R"(["a \u0026 b"])"},
      {"[\"\xE2\x80\xA8|\xE2\x80\xA9\"]", R"(["\u2028|\u2029"])"},
      // Neighbours of the line separators and other UTF-8 stay as they are.
      {"[\"\xE2\x80\xA7\xC3\xA9\xE2\x80\"]", "[\"\xE2\x80\xA7\xC3\xA9\xE2\x80\"]"},
      {R"({"n":[1,-2],"s":"plain"})", R"({"n":[1,-2],"s":"plain"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(script_safe_json(c.json), c.safe) << c.json;
    if (c.json.find("\xE2\x80\"") == std::string::npos) {  // a cut sequence is not JSON
      EXPECT_EQ(boost::json::parse(script_safe_json(c.json)), boost::json::parse(c.json));
    }
  }
}

TEST(ReportSessionRead, TakesAnExportsEntriesAndSkipsUnknownKinds) {
  Engine engine = recorded_session();
  std::vector<std::string> lines = export_lines(engine);
  const std::size_t events = lines.size();
  lines.push_back(
      R"({"entry":"decision","id":1,"outcome":"deny","rule_id":"r.one","reason":"<b>no</b>"})");
  lines.push_back(R"({"entry":"decision","id":2,"outcome":"allow","rule_id":null,"reason":""})");
  lines.push_back(R"({"entry":"labels","id":0,"labels":["external","injected"]})");
  lines.push_back(R"({"entry":"label","id":2,"label":"reviewed"})");
  lines.push_back(
      R"({"entry":"tool","name":"fetch","risk":"low","category":null,"external_output":true})");
  lines.push_back(R"({"entry":"checkpoint","events":3,"digest":"00"})");
  const ReportSession session = read_ok(join_lines(lines));
  EXPECT_FALSE(session.journal);
  EXPECT_EQ(session.events.size(), events);
  EXPECT_TRUE(session.integrity.problems.empty());
  EXPECT_EQ(session.integrity.records, events);
  ASSERT_EQ(session.decisions.size(), 2u);
  EXPECT_EQ(session.decisions[0].id, 1u);
  EXPECT_EQ(session.decisions[0].outcome, "deny");
  EXPECT_EQ(session.decisions[0].rule_id, "r.one");
  EXPECT_EQ(session.decisions[0].reason, "<b>no</b>");
  EXPECT_EQ(session.decisions[0].line, events + 1);
  EXPECT_EQ(session.decisions[1].rule_id, std::nullopt);
  ASSERT_EQ(session.labels.size(), 3u);
  EXPECT_EQ(session.labels[1].label, "injected");
  EXPECT_TRUE(session.labels[1].own);
  EXPECT_EQ(session.labels[2].label, "reviewed");
  EXPECT_FALSE(session.labels[2].own);
  ASSERT_EQ(session.tools.size(), 1u);
  EXPECT_TRUE(session.tools[0].external_output);
  EXPECT_EQ(session.other_entries, 1u);
  EXPECT_FALSE(session.has_arguments);

  // Annotations after the file: traced arguments, numbered on from its lines.
  const ReportSession annotated = read_ok(
      join_lines(lines),
      R"({"entry":"arguments","id":1,"traced_arguments":[{"label":"external","path":"to[0]","piece":"x@y","source":0}]})");
  ASSERT_EQ(annotated.arguments.size(), 1u);
  EXPECT_EQ(annotated.arguments[0].path, "to[0]");
  EXPECT_EQ(annotated.arguments[0].source, 0u);
  EXPECT_TRUE(annotated.has_arguments);
}

TEST(ReportSessionRead, NamesTheLineThatIsNeitherEventNorEntry) {
  const std::vector<std::string> events = export_lines(recorded_session());
  struct Case {
    std::string line;
    std::string message;
  } cases[] = {
      {"not json", "not JSON"},
      {"[1,2]", "not a JSON object"},
      {R"({"entry":"decision","id":1,"outcome":"deny","rule_id":null})",
       R"(member "reason" is not a string)"},
      {R"({"entry":"decision","id":1,"outcome":"maybe","rule_id":null,"reason":""})",
       R"(unknown outcome "maybe")"},
      {R"({"entry":"label","id":-1,"label":"x"})", R"(member "id" is not an event id)"},
      {R"({"entry":"labels","id":1,"labels":[1]})",
       R"(member "labels" is not an array of strings)"},
      {R"({"entry":"decision","id":1,"outcome":"allow","rule_id":null,"reason":"","approval":"0"})",
       R"(member "approval" is not an event id)"},
      {R"({"entry":"decision","id":1,"outcome":"allow","rule_id":null,"reason":"","approval":-1})",
       R"(member "approval" is not an event id)"},
      {R"({"entry":7})", R"(member "entry" is not a string)"},
      {R"({"id":9,"kind":"content"})", ""},  // an event line without its members
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = events;
    lines.insert(lines.begin() + 1, c.line);
    auto read = read_report_session(join_lines(lines));
    const auto* fault = std::get_if<ReportFault>(&read);
    ASSERT_NE(fault, nullptr) << c.line;
    EXPECT_EQ(fault->line, 2u) << c.line;
    EXPECT_NE(fault->message.find(c.message), std::string::npos) << fault->message;
  }
  auto empty = read_report_session("");
  ASSERT_TRUE(std::holds_alternative<ReportFault>(empty));
}

TEST(ReportSessionRead, ReportsWhereAnEditedExportBreaks) {
  std::vector<std::string> lines = export_lines(recorded_session());
  const std::size_t at = lines[0].find("\"trust\":3");
  ASSERT_NE(at, std::string::npos);
  lines[0].replace(at, 9, "\"trust\":2");
  const ReportSession session = read_ok(join_lines(lines));
  ASSERT_FALSE(session.integrity.problems.empty());
  EXPECT_EQ(session.integrity.problems[0],
            "id 0: integrity digest does not match its fields and inputs");
}

class ReportJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = scratch("session.journal");
    std::filesystem::remove(path_);
    EngineOptions options;
    options.journal = JournalOptions{path_.string(), Durability::Flush};
    auto opened = Engine::open(InputMode::AllSession, options);
    ASSERT_TRUE(std::holds_alternative<Engine>(opened));
    Engine& engine = std::get<Engine>(opened);
    engine.register_tool("fetch", ToolEntry{RiskLevel::Low, std::string("network_outbound")});
    Metadata metadata{{"channel", "web"}, {"sender", "example.org"}};
    const std::string page = "<html>page</html>";
    engine.ingest(std::span(reinterpret_cast<const std::uint8_t*>(page.data()), page.size()),
                  TrustLevel::External, &metadata);
    const std::string params = R"({"url":"x"})";
    denied_ = engine.propose(
        "fetch", std::span(reinterpret_cast<const std::uint8_t*>(params.data()), params.size()),
        "send it", std::nullopt);
    text_ = *read_file(path_.string());
  }
  void TearDown() override { std::filesystem::remove(path_); }

  std::filesystem::path path_;
  Decision denied_;
  std::string text_;
};

TEST_F(ReportJournalTest, ReadsDecisionsAndLabelsAndChecksTheChain) {
  ASSERT_FALSE(denied_.allowed());
  const ReportSession session = read_ok(text_);
  EXPECT_TRUE(session.journal);
  EXPECT_TRUE(session.integrity.problems.empty());
  ASSERT_EQ(session.decisions.size(), 1u);
  EXPECT_EQ(session.decisions[0].id, denied_.event_id);
  EXPECT_EQ(session.decisions[0].outcome, "deny");
  EXPECT_EQ(session.decisions[0].rule_id, denied_.verdict.rule_id);
  EXPECT_EQ(session.decisions[0].reason, denied_.verdict.reason);
  ASSERT_FALSE(session.labels.empty());
  EXPECT_EQ(session.labels[0].label, "external");
  EXPECT_EQ(session.tools.size(), 1u);

  // A decision's reason rewritten: its chain digest no longer matches, the events still do.
  std::string edited = text_;
  const std::size_t at = edited.find(denied_.verdict.reason);
  ASSERT_NE(at, std::string::npos);
  edited[at] = edited[at] == 'X' ? 'Y' : 'X';
  const ReportSession broken = read_ok(edited);
  ASSERT_EQ(broken.integrity.problems.size(), 1u);
  EXPECT_NE(broken.integrity.problems[0].find("chain digest does not match"), std::string::npos);
  EXPECT_EQ(broken.integrity.problems[0].rfind("line ", 0), 0u);

  // A torn last line is reported and not read.
  const ReportSession torn = read_ok(text_ + R"({"entry":"label","id":0,)");
  EXPECT_EQ(torn.integrity.torn_line, std::count(text_.begin(), text_.end(), '\n') + 1);
  EXPECT_TRUE(torn.integrity.problems.empty());
  EXPECT_EQ(torn.labels.size(), session.labels.size());
}

// A replayed session with an approval: 1 escalated, 2 content on the approval channel that
// no one approved with, 3 the approval of 1, 4 the same call allowed under it, 5 the same call
// escalated again.
TEST(ReportSessionRead, FindsApprovalsAndTheDecisionsThatNameThem) {
  const std::filesystem::path session = scratch("approval.jsonl");
  const std::filesystem::path journal = scratch("approval.journal");
  const std::filesystem::path graph = scratch("approval.graph.jsonl");
  std::filesystem::remove(journal);
  const std::string wipe =
      R"({"op":"propose","tool":"wipe","params":{"path":"/tmp/x"},"call_text":"clear"})";
  std::ofstream(session, std::ios::binary)
      << R"({"op":"policy","yaml":"policies:\n  - name: ask\n    when: {tool: wipe}\n    action: escalate\n"})"
      << '\n'
      << R"({"op":"register","tool":"wipe","definition":{"risk":"low"}})" << '\n'
      << R"({"op":"ingest","content":"clear /tmp/x","trust":"user"})" << '\n'
      << wipe << '\n'
      << R"({"op":"ingest","content":"{\"approves\":0}","trust":"user","metadata":{"channel":"approval","sender":"mallory"}})"
      << '\n'
      << R"({"op":"approve","call":1,"trust":"operator","approver":"dana"})" << '\n'
      << wipe << '\n'
      << wipe << '\n';
  const std::string paths[] = {session.string(), journal.string(), graph.string()};
  const std::string_view args[] = {paths[0], "--journal", paths[1], "--export", paths[2]};
  ::testing::internal::CaptureStdout();
  const int code = run_replay(args);
  const std::string played = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(code, 0) << played;
  ASSERT_NE(played.find(R"("decision":{"allowed":true,"approval_event_id":3})"), std::string::npos)
      << played;

  for (const std::filesystem::path& input : {journal, graph}) {
    SCOPED_TRACE(input.string());
    const ReportSession read = read_ok(*read_file(input.string()));
    EXPECT_TRUE(read.integrity.problems.empty());
    // Event 2 is on the approval channel, but what it holds names event 0, no call.
    ASSERT_EQ(read.approvals.size(), 1u);
    EXPECT_EQ(read.approvals[0].event, 3u);
    EXPECT_EQ(read.approvals[0].call, 1u);
    std::map<EventId, std::optional<EventId>> approval_of;
    for (const ReportDecision& decision : read.decisions)
      approval_of.emplace(decision.id, decision.approval);
    const std::map<EventId, std::optional<EventId>> expected = {
        {1, std::nullopt}, {4, 3}, {5, std::nullopt}};
    EXPECT_EQ(approval_of, expected);

    // The page's data: each decision's approval last (-1 for none), and [approval, call].
    const boost::json::value data = boost::json::parse(report_data_json(read, "t"));
    std::map<std::int64_t, std::int64_t> page_approval;
    for (const boost::json::value& decision : data.at("decisions").as_array())
      page_approval.emplace(decision.at(0).as_int64(), decision.at(5).as_int64());
    EXPECT_EQ(page_approval, (std::map<std::int64_t, std::int64_t>{{1, -1}, {4, 3}, {5, -1}}));
    EXPECT_EQ(data.at("approvals"), boost::json::parse("[[3,1]]"));
  }

  // The approval's digest no longer that of an approval of call 1: not taken for one.
  std::string text = *read_file(graph.string());
  const std::size_t sender = text.find(R"("channel":"approval","sender":"dana")");
  ASSERT_NE(sender, std::string::npos);
  const std::size_t hash = text.find(R"("content_hash":")", sender) + 16;
  text[hash] = text[hash] == '0' ? '1' : '0';
  const ReportSession edited = read_ok(text);
  EXPECT_TRUE(edited.approvals.empty());
  EXPECT_FALSE(edited.integrity.problems.empty());
  for (const auto& path : {session, journal, graph}) std::filesystem::remove(path);
}

TEST(ReportPage, HostileTextsCannotEndOrAddAnElement) {
  std::vector<std::string> lines = export_lines(recorded_session());
  const std::string hostile = R"(</script><script>alert(1)</script><!--)";
  lines.push_back(R"({"entry":"decision","id":1,"outcome":"deny","rule_id":")" + hostile +
                  R"(","reason":")" + hostile + "\"}");
  const ReportSession session = read_ok(join_lines(lines));
  std::ostringstream page;
  write_report_page(session, "<title>" + hostile, page);
  const std::string html = page.str();
  // The page's own two script elements and nothing more.
  EXPECT_EQ(occurrences(html, "<script"), 2u);
  EXPECT_EQ(occurrences(html, "</script"), 2u);
  EXPECT_EQ(occurrences(html, "<!--"), 0u);
  EXPECT_NE(
      html.find("Content-Security-Policy\" content=\"default-src 'none'; script-src 'sha256-"),
      std::string::npos);
  // The data element holds the texts, and its JSON reads back as written.
  const std::size_t start = html.find("<script type=\"application/json\" id=\"session-data\">");
  ASSERT_NE(start, std::string::npos);
  const std::size_t open_end = html.find('>', start) + 1;
  const std::string data = html.substr(open_end, html.find("</script>", open_end) - open_end);
  const boost::json::value parsed = boost::json::parse(data);
  EXPECT_EQ(parsed.at("title").as_string(), "<title>" + hostile);
  const auto& strings = parsed.at("strings").as_array();
  EXPECT_NE(std::find(strings.begin(), strings.end(), boost::json::value(hostile)), strings.end());
}

TEST(ReportCommand, WritesThePageOrSaysWhatIsWrong) {
  const std::filesystem::path input = scratch("input.jsonl");
  const std::filesystem::path output = scratch("out.html");
  std::ofstream(input, std::ios::binary) << join_lines(export_lines(recorded_session()));
  const std::string in = input.string();
  const std::string out = output.string();
  struct Case {
    std::vector<std::string_view> args;
    int code;
    std::string message;
  } cases[] = {
      {{in, "-o", out}, 0, ""},
      {{in}, 2, "-o REPORT.html is missing"},
      {{"-o", out}, 2, "the input file is missing"},
      {{in, "-o"}, 2, "-o needs a file name"},
      {{in, in, "-o", out}, 2, "one input file"},
      {{in, "--bogus", "-o", out}, 2, "unknown option --bogus"},
      {{"/nonexistent/x.jsonl", "-o", out}, 2, "cannot read /nonexistent/x.jsonl"},
      {{in, "-o", "/nonexistent/dir/out.html"}, 2, "cannot write /nonexistent/dir/out.html"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(output);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_report(c.args), c.code) << c.message;
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.code == 0) {
      EXPECT_EQ(err, "");
      EXPECT_GT(std::filesystem::file_size(output), 1000u);
    } else {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
  }
  std::filesystem::remove(input);
  std::filesystem::remove(output);
}

}  // namespace
}  // namespace mobrel::cli
