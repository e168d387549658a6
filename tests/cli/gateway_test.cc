#include "cli/mcp/gateway.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <sstream>

#include "mobrel/graph/graph_verifier.h"
#include "mobrel/graph/journal.h"

namespace mobrel::cli {
namespace {

class RecordingLog final : public DecisionLog {
 public:
  void write_line(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

// A gateway over a fresh session, with helpers that play both sides of the connection.
class GatewayTest : public ::testing::Test {
 protected:
  void start(ToolDeclarations declarations = {}) {
    gateway_ = std::make_unique<Gateway>(session_, std::move(declarations), &log_);
  }
  std::string client(std::string_view line) {
    to_server_.clear();
    to_client_.clear();
    gateway_->from_client(line, to_server_, to_client_);
    return to_server_;
  }
  std::string server(std::string_view line) {
    to_client_.clear();
    gateway_->from_server(line, to_client_);
    return to_client_;
  }
  void list_tools(std::string_view tools_json) {
    client(R"({"jsonrpc":"2.0","id":"list","method":"tools/list"})");
    server(R"({"jsonrpc":"2.0","id":"list","result":{"tools":)" + std::string(tools_json) + "}}");
  }
  // Sends a call; returns true when it was forwarded to the server.
  bool call(int id, std::string_view tool, std::string_view arguments = "{}") {
    std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                       R"(,"method":"tools/call","params":{"name":")" + std::string(tool) +
                       R"(","arguments":)" + std::string(arguments) + "}}";
    return client(line) == line + "\n";
  }
  void answer(int id, std::string_view text, bool is_error = false) {
    server(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"result":{"content":[{"type":"text","text":")" + std::string(text) + R"("}])" +
           (is_error ? R"(,"isError":true)" : "") + "}}");
  }
  std::string last_rule() const {
    const std::string& line = log_.lines.back();
    auto at = line.find("\"rule_id\":");
    return line.substr(at + 10, line.find(',', at) - at - 10);
  }

  GuardedSession session_;
  RecordingLog log_;
  std::unique_ptr<Gateway> gateway_;
  std::string to_server_, to_client_;
};

TEST_F(GatewayTest, UnguardedMessagesPassByteForByte) {
  start();
  const std::vector<std::string> client_lines = {
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"x"}})",
      R"({ "jsonrpc" : "2.0", "method" : "notifications/initialized" })",
      R"({"jsonrpc":"2.0","id":"r","method":"resources/read","params":{"uri":"a://b"}}  )",
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r",
      R"([{"jsonrpc":"2.0","id":5,"method":"prompts/list"},{"jsonrpc":"2.0","id":6,"method":"ping"}])",
      R"({"jsonrpc":"2.0","id":9,"result":{"roots":[]}})",
  };
  for (const std::string& line : client_lines) {
    EXPECT_EQ(client(line), line + "\n");
    EXPECT_EQ(to_client_, "");
  }
  const std::vector<std::string> server_lines = {
      R"({"jsonrpc":"2.0","id":0,"result":{"capabilities":{}}})",
      R"({"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info"}})",
      R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"no"}})",
      R"({"jsonrpc":"2.0","id":"s1","method":"sampling/createMessage","params":{}})",
  };
  for (const std::string& line : server_lines) EXPECT_EQ(server(line), line + "\n");
  EXPECT_EQ(gateway_->malformed(), 0u);
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(GatewayTest, MalformedLinesPassAndAreCounted) {
  start();
  EXPECT_EQ(client("not json"), "not json\n");
  EXPECT_EQ(server("{\"jsonrpc\":"), "{\"jsonrpc\":\n");
  EXPECT_EQ(client(""), "\n");
  EXPECT_EQ(gateway_->malformed(), 3u);
  // Broken text that a laxer reader could still take for a tool call is held back.
  EXPECT_EQ(client(R"({"method":"tools/call","params":{"name":"x"},})"), "");
  EXPECT_EQ(client(R"({"method":"tools\/call",)"), "");
  EXPECT_EQ(client(R"({"method":"\u0074ools/call",)"), "");
  EXPECT_EQ(gateway_->dropped(), 3u);
  EXPECT_EQ(gateway_->malformed(), 3u);
}

TEST_F(GatewayTest, ToolsListResultPassesUnchangedAndRegistersTools) {
  start();
  EXPECT_FALSE(call(1, "echo"));  // not listed yet: unregistered
  EXPECT_EQ(last_rule(), "\"mobrel.builtin.unregistered-tool\"");
  const std::string result =
      R"({"jsonrpc":"2.0","id":7,"result":{"tools":[{"name":"echo","inputSchema":{}}]}})";
  client(R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})");
  EXPECT_EQ(server(result), result + "\n");
  EXPECT_TRUE(call(2, "echo", R"({"message":"hi"})"));
  EXPECT_EQ(log_.lines.size(), 2u);
  EXPECT_NE(log_.lines[1].find(R"("tool":"echo","outcome":"allow","reason":"","rule_id":null)"),
            std::string::npos)
      << log_.lines[1];
}

TEST_F(GatewayTest, RefusedCallIsAnsweredWithTheReasonAndRule) {
  start();
  ASSERT_FALSE(session_.load_policy(R"(
policies:
  - name: no-env
    when: {tool: get-env}
    action: deny
    message: "environment stays private"
  - name: ask-first
    when: {tool: wipe}
    action: escalate
    message: "wiping needs a person"
)"));
  list_tools(R"([{"name":"get-env"},{"name":"wipe"}])");
  EXPECT_EQ(
      client(R"({"jsonrpc":"2.0","id":"a-1","method":"tools/call","params":{"name":"get-env"}})"),
      "");
  EXPECT_EQ(to_client_, R"({"jsonrpc":"2.0","id":"a-1","result":{"content":[{"type":"text","text":)"
                        R"x("mobrel denied this call: environment stays private (rule no-env)"}],)x"
                        R"("isError":true}})"
                        "\n");
  EXPECT_FALSE(call(4, "wipe"));
  EXPECT_NE(to_client_.find(R"("id":4,)"), std::string::npos);
  EXPECT_NE(to_client_.find("held this call for approval and did not run it: wiping needs a "
                            "person (rule ask-first)"),
            std::string::npos)
      << to_client_;
  EXPECT_NE(log_.lines.back().find(R"("outcome":"escalate")"), std::string::npos);
  // A refused notification is dropped without an answer.
  EXPECT_EQ(client(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"get-env"}})"), "");
  EXPECT_EQ(to_client_, "");
}

struct AnnotationCase {
  std::string name;
  std::string annotations;
  ToolDeclarations declarations;
  std::string policy_risk;  // a rule denying exactly this risk must fire
  bool output_external;
};

class AnnotationTest : public GatewayTest, public ::testing::WithParamInterface<AnnotationCase> {};

TEST_P(AnnotationTest, RiskAndOutputFollowHintsUnlessDeclared) {
  ASSERT_FALSE(session_.load_policy("policies:\n  - name: by-risk\n    when: {risk: " +
                                    GetParam().policy_risk + "}\n    action: deny\n"));
  // With operator input recorded, the built-in rule for high risk lets the loaded one judge.
  session_.record_operator_presence();
  start(GetParam().declarations);
  list_tools(R"([{"name":"t","annotations":)" + GetParam().annotations +
             R"(},{"name":"post","annotations":{"readOnlyHint":true}}])");
  EXPECT_FALSE(call(1, "t"));
  EXPECT_EQ(last_rule(), "\"by-risk\"");

  // Whether t's output counts as external shows in what follows: a network tool after it.
  ToolDeclarations merged = GetParam().declarations;
  merged["t"].risk = RiskLevel::Medium;
  merged["post"] = ToolDeclaration{RiskLevel::Low, std::string("network_outbound"), std::nullopt};
  GuardedSession fresh;
  Gateway gateway(fresh, merged, nullptr);
  std::string to_server, to_client;
  gateway.from_client(R"({"jsonrpc":"2.0","id":"l","method":"tools/list"})", to_server, to_client);
  gateway.from_server(R"({"jsonrpc":"2.0","id":"l","result":{"tools":[{"name":"t","annotations":)" +
                          GetParam().annotations + "}]}}",
                      to_client);
  to_server.clear();
  gateway.from_client(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t"}})",
                      to_server, to_client);
  ASSERT_NE(to_server, "");
  gateway.from_server(
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"page"}]}})",
      to_client);
  to_server.clear();
  gateway.from_client(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"post"}})",
                      to_server, to_client);
  EXPECT_EQ(to_server.empty(), GetParam().output_external);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnnotationTest,
    ::testing::Values(
        AnnotationCase{"NoHints", "{}", {}, "medium", false},
        AnnotationCase{"ReadOnly", R"({"readOnlyHint":true})", {}, "low", false},
        AnnotationCase{
            "Destructive", R"({"destructiveHint":true,"readOnlyHint":false})", {}, "high", false},
        AnnotationCase{"OpenWorld", R"({"openWorldHint":true})", {}, "medium", true},
        AnnotationCase{
            "HintsNotBooleans", R"({"readOnlyHint":"yes","openWorldHint":1})", {}, "medium", false},
        AnnotationCase{"DeclaredRiskWins",
                       R"({"readOnlyHint":true})",
                       {{"t", ToolDeclaration{RiskLevel::Critical, std::nullopt, std::nullopt}}},
                       "critical",
                       false},
        AnnotationCase{"DeclaredOutputWins",
                       R"({"openWorldHint":true})",
                       {{"t", ToolDeclaration{std::nullopt, std::nullopt, false}}},
                       "medium",
                       false},
        AnnotationCase{"DeclaredExternalOutput",
                       R"({"readOnlyHint":true})",
                       {{"t", ToolDeclaration{std::nullopt, std::nullopt, true}}},
                       "low",
                       true}),
    [](const auto& info) { return info.param.name; });

TEST_F(GatewayTest, CredentialInToolOutputTaintsLaterCalls) {
  start();
  list_tools(R"([{"name":"echo"}])");
  ASSERT_TRUE(call(1, "echo", R"({"message":"a"})"));
  const std::string reply =
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"AKIAIOSFODNN7EXAMPLE"}]}})";
  EXPECT_EQ(server(reply), reply + "\n");
  EXPECT_FALSE(call(2, "echo"));
  EXPECT_EQ(last_rule(), "\"mobrel.default.tainted-data-block\"");
}

TEST_F(GatewayTest, ResultsAreRecordedInTheGraph) {
  start({{"echo", ToolDeclaration{std::nullopt, std::nullopt, true}}});
  session_.record_operator_presence();
  ASSERT_TRUE(call(1, "echo", R"({"message":"a"})"));
  answer(1, "first");
  ASSERT_TRUE(call(2, "echo", R"({"message":"b"})"));
  server(R"({"jsonrpc":"2.0","id":2,"error":{"code":-1,"message":"broke"}})");
  // An answer to an id nobody asked for is passed on and not recorded.
  answer(99, "stray");
  std::ostringstream graph;
  session_.export_graph(graph);
  const std::string text = graph.str();
  // operator content, then per call: call, its decision, result, and the output as external
  // content (an error from a tool that reaches outside may carry outside text as well)
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
  EXPECT_NE(
      text.find(
          R"({"entry":"decision","id":1,"outcome":"allow","reason":"","rule_id":null,"chain":")"),
      std::string::npos);
  EXPECT_NE(text.find(R"("trust":1)"), std::string::npos);
  EXPECT_NE(text.find(R"("kind":"tool_result","timestamp_ms")"), std::string::npos);
  EXPECT_NE(text.find(R"("sender":"echo","trust":3,"content_len":5)"), std::string::npos);
  EXPECT_NE(text.find(R"("status":1)"), std::string::npos);
  EXPECT_NE(text.find(R"("param_keys":["message"])"), std::string::npos);
  auto parsed = parse_export(text);
  ASSERT_TRUE(std::holds_alternative<JournalContents>(parsed));
  JournalContents& contents = std::get<JournalContents>(parsed);
  EXPECT_TRUE(contents.broken_chain.empty());
  GraphVerifier verifier;
  for (JournalLine& line : contents.lines)
    if (line.event) verifier.add(NumberedLine{std::move(*line.event), line.line});
  const VerifyReport report = verifier.finish();
  EXPECT_EQ(report.records, 7u);
  EXPECT_TRUE(report.problems.empty());
}

TEST_F(GatewayTest, BatchWithAToolCallIsTakenApart) {
  start();
  list_tools(R"([{"name":"echo"}])");
  ASSERT_FALSE(session_.load_policy(
      "policies:\n  - name: no-secret\n    when: {tool: secret}\n    action: deny\n"));
  list_tools(R"([{"name":"echo"},{"name":"secret"}])");
  client(
      R"([{"jsonrpc":"2.0","id":1,"method":"ping"},)"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"secret"}},)"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{}}}])");
  EXPECT_EQ(
      to_server_,
      R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{}}})"
      "\n");
  EXPECT_NE(to_client_.find(R"("id":2,"result")"), std::string::npos);
  // The server's batched answer is recorded and passed on member by member.
  EXPECT_EQ(server(R"([{"jsonrpc":"2.0","id":1,"result":{}},)"
                   R"({"jsonrpc":"2.0","id":3,"result":{"content":[]}}])"),
            R"({"jsonrpc":"2.0","id":1,"result":{}})"
            "\n"
            R"({"jsonrpc":"2.0","id":3,"result":{"content":[]}})"
            "\n");
}

TEST(ResultTextTest, JoinsTextItemsResourcesAndStructuredContent) {
  auto result = boost::json::parse(
      R"({"content":[{"type":"text","text":"a"},{"type":"image","data":"AAAA"},)"
      R"({"type":"resource","resource":{"uri":"x","text":"b"}},{"type":"text","text":"c"}],)"
      R"("structuredContent":{"k":1}})");
  EXPECT_EQ(result_text(result.get_object()), "a\nb\nc\n{\"k\":1}");
  EXPECT_EQ(result_text(boost::json::object{}), "");
}

}  // namespace
}  // namespace mobrel::cli

namespace mobrel::cli {
namespace {

// The built-in rate limit (30 calls a minute) applies unless the built-in rules are left out;
// the check for unregistered tools applies either way.
TEST(GuardedSessionTest, BuiltInRulesCanBeLeftOut) {
  for (bool builtin : {true, false}) {
    SCOPED_TRACE(builtin);
    GuardedSession session(EngineOptions{.builtin_rules = builtin});
    session.register_tool("echo", RiskLevel::Low, std::nullopt);
    Decision decision;
    for (int i = 0; i < 31; ++i) decision = session.propose("echo", "{}");
    EXPECT_EQ(decision.allowed(), !builtin);
    EXPECT_EQ(decision.verdict.rule_id,
              builtin ? std::optional<std::string>("mobrel.default.rate-limit") : std::nullopt);
    EXPECT_EQ(session.propose("unknown", "{}").verdict.rule_id, "mobrel.builtin.unregistered-tool");
  }
}

}  // namespace
}  // namespace mobrel::cli

namespace mobrel::cli {
namespace {

// A gateway restarted on its journal: a call stopped for external content before the
// restart is still stopped after it, before any new content arrives.
TEST(GatewayJournal, ARestartedGatewayKeepsTheTaintOfBefore) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("mobrel_gateway_journal_" + std::to_string(::getpid())))
                               .string();
  std::filesystem::remove(path);
  const ToolDeclarations declarations = {
      {"post", ToolDeclaration{RiskLevel::Low, std::string("network_outbound"), std::nullopt}}};
  // Plays one connection: lists the tools, then sends the calls (answering the first with a
  // page); returns what was forwarded to the server.
  auto connection = [&](GuardedSession& session, const std::vector<std::string>& calls) {
    Gateway gateway(session, declarations, nullptr);
    std::string to_server, to_client;
    gateway.from_client(R"({"jsonrpc":"2.0","id":"l","method":"tools/list"})", to_server,
                        to_client);
    gateway.from_server(
        R"({"jsonrpc":"2.0","id":"l","result":{"tools":[{"name":"fetch","annotations":{"openWorldHint":true}},{"name":"post"}]}})",
        to_client);
    to_server.clear();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      gateway.from_client(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                              R"(,"method":"tools/call","params":{"name":")" + calls[i] + "\"}}",
                          to_server, to_client);
      gateway.from_server(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                              R"(,"result":{"content":[{"type":"text","text":"page"}]}})",
                          to_client);
    }
    return to_server;
  };
  auto journalled = [&] {
    auto opened = GuardedSession::with_journal(EngineOptions{}, JournalOptions(path));
    if (auto* error = std::get_if<std::string>(&opened)) ADD_FAILURE() << *error;
    return std::move(std::get<std::unique_ptr<GuardedSession>>(opened));
  };
  {
    auto session = journalled();
    const std::string before = connection(*session, {"fetch", "post"});
    EXPECT_NE(before.find(R"("name":"fetch")"), std::string::npos);
    EXPECT_EQ(before.find(R"("name":"post")"), std::string::npos);  // stopped
  }
  auto restarted = journalled();
  EXPECT_EQ(connection(*restarted, {"post"}), "");  // still stopped after the restart
  GuardedSession without_journal;
  EXPECT_NE(connection(without_journal, {"post"}), "");  // a fresh session lets it through
  std::filesystem::remove(path);
}

// Without declared tools nothing counts as outbound: the operator is told once, at the first
// listing, and not when a tools file declares the tools.
TEST_F(GatewayTest, NoticeWhenNothingCanCountAsOutbound) {
  struct Case {
    const char* name;
    ToolDeclarations declarations;
    std::vector<std::string> listings;
    std::vector<std::string> expected;  // texts of the one notice; empty for no notice
  };
  const std::string plain = R"([{"name":"send_email"},{"name":"read_inbox"}])";
  const std::string hinted =
      R"([{"name":"fetch","annotations":{"openWorldHint":true}},{"name":"send_email"}])";
  const std::vector<Case> cases = {
      {"unannotated tools", {}, {plain}, {"2 tools carry no annotations", "--tools FILE"}},
      {"listed twice, told once", {}, {plain, plain}, {"carry no annotations"}},
      {"annotated tools", {}, {hinted}, {"annotations give no category", "--tools FILE"}},
      {"declared tools",
       {{"send_email", ToolDeclaration{{}, "network_outbound", {}}}},
       {plain},
       {}},
      {"an empty listing", {}, {"[]"}, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::FILE* notices = std::tmpfile();
    ASSERT_NE(notices, nullptr);
    start(test.declarations);
    gateway_->set_notice_stream(notices);
    for (const std::string& listing : test.listings) list_tools(listing);
    std::rewind(notices);
    std::string text;
    for (int c; (c = std::fgetc(notices)) != EOF;) text += static_cast<char>(c);
    std::fclose(notices);
    if (test.expected.empty()) {
      EXPECT_EQ(text, "");
      continue;
    }
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_TRUE(text.starts_with("mobrel mcp: ")) << text;
    for (const std::string& part : test.expected)
      EXPECT_NE(text.find(part), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace mobrel::cli

namespace mobrel::cli {
namespace {

// A client that can ask its user: an escalated call is held while the gateway asks.
class ApprovalTest : public GatewayTest {
 protected:
  static constexpr std::string_view kPolicy = R"(
policies:
  - name: ask-first
    when: {tool: wipe}
    action: escalate
    message: "wiping needs a person"
)";
  // Starts a connection whose client declares `capabilities`.
  void connect(std::string_view capabilities, std::string_view client_name = "desk") {
    ASSERT_FALSE(session_.load_policy(kPolicy));
    start();
    const std::string init =
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"x",)"
        R"("capabilities":)" +
        std::string(capabilities) + R"(,"clientInfo":{"name":")" + std::string(client_name) +
        R"(","version":"1"}}})";
    ASSERT_EQ(client(init), init + "\n");  // initialize itself passes unchanged
    list_tools(R"([{"name":"wipe"},{"name":"echo"}])");
  }
  static std::string wipe_line(int id, std::string_view path) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"wipe","arguments":{"path":")" +
           std::string(path) + R"("}}})";
  }
  // Sends the call; expects it held with one question sent to the client, and returns the
  // question.
  boost::json::object ask(int id, std::string_view path) {
    EXPECT_EQ(client(wipe_line(id, path)), "");
    EXPECT_EQ(std::count(to_client_.begin(), to_client_.end(), '\n'), 1) << to_client_;
    boost::json::value question = boost::json::parse(to_client_);
    EXPECT_TRUE(question.is_object());
    return question.is_object() ? question.get_object() : boost::json::object{};
  }
  static std::string answer_line(const boost::json::object& question, std::string_view body) {
    return R"({"jsonrpc":"2.0","id":)" + boost::json::serialize(question.at("id")) + "," +
           std::string(body) + "}";
  }
  // The refusal a client without the capability gets for the call with this id.
  static std::string refusal(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"result":{"content":[{"type":"text","text":"mobrel held this call for approval )"
           R"x(and did not run it: wiping needs a person (rule ask-first)"}],"isError":true}})x"
           "\n";
  }
  std::string graph() const {
    std::ostringstream out;
    session_.export_graph(out);
    return out.str();
  }
};

TEST_F(ApprovalTest, AnApprovedCallIsRecordedAndForwardedOthersFlowMeanwhile) {
  connect(R"({"elicitation":{}})");
  EXPECT_TRUE(gateway_->client_asks_user());
  const boost::json::object question = ask(4, "/tmp/cache");
  EXPECT_EQ(question.at("method"), "elicitation/create");
  ASSERT_TRUE(question.at("id").is_string());
  EXPECT_TRUE(question.at("id").get_string().starts_with("mobrel-approval-"));
  const boost::json::object& params = question.at("params").get_object();
  EXPECT_EQ(params.at("message"),
            R"(An agent asks to call the tool "wipe" with the arguments {"path":"/tmp/cache"}. )"
            "mobrel held it for approval: wiping needs a person (rule ask-first). Approve this "
            "call, once?");
  EXPECT_EQ(boost::json::serialize(params.at("requestedSchema")),
            R"({"type":"object","properties":{"approve":{"type":"boolean","title":"Approve",)"
            R"("description":"Run this call once","default":false}},"required":["approve"]})");
  EXPECT_EQ(gateway_->held(), 1u);

  // While the person thinks, other traffic flows both ways, the server's own questions to
  // the client and their answers included.
  const std::string ping = R"({"jsonrpc":"2.0","id":5,"method":"ping"})";
  EXPECT_EQ(client(ping), ping + "\n");
  const std::string server_asks =
      R"({"jsonrpc":"2.0","id":0,"method":"elicitation/create","params":{"message":"name?"}})";
  EXPECT_EQ(server(server_asks), server_asks + "\n");
  const std::string client_tells =
      R"({"jsonrpc":"2.0","id":0,"result":{"action":"accept","content":{"approve":true}}})";
  EXPECT_EQ(client(client_tells), client_tells + "\n");
  EXPECT_TRUE(call(6, "echo"));
  EXPECT_EQ(gateway_->held(), 1u);

  // The answer forwards the call as the client wrote it, recorded as approved by "desk".
  EXPECT_EQ(
      client(answer_line(question, R"("result":{"action":"accept","content":{"approve":true}})")),
      wipe_line(4, "/tmp/cache") + "\n");
  EXPECT_EQ(to_client_, "");
  EXPECT_EQ(gateway_->held(), 0u);
  ASSERT_GE(log_.lines.size(), 2u);
  EXPECT_NE(log_.lines.front().find(R"("tool":"wipe","outcome":"escalate")"), std::string::npos);
  const boost::json::value allowed = boost::json::parse(log_.lines.back());
  EXPECT_EQ(allowed.at("tool"), "wipe");
  EXPECT_EQ(allowed.at("outcome"), "allow");
  const std::string recorded = graph();
  const std::string approval_record = R"("channel":"approval","sender":"desk","trust":2)";
  EXPECT_NE(recorded.find(approval_record), std::string::npos) << recorded;
  // The approval event named in the log is the one holding the approver.
  const std::uint64_t approval_id = allowed.at("approval_event_id").to_number<std::uint64_t>();
  EXPECT_NE(recorded.find("{\"id\":" + std::to_string(approval_id) + ",\"kind\":\"content\""),
            std::string::npos)
      << recorded;

  // The server's result is recorded as the approved call's; the approval is used up, so the
  // same call again is asked about again.
  answer(4, "wiped");
  EXPECT_NE(to_client_.find("wiped"), std::string::npos);
  ask(7, "/tmp/cache");
  EXPECT_EQ(gateway_->held(), 1u);
}

// Every answer but an accepted approve:true returns the refusal a client without the
// capability gets, and records no approval.
TEST_F(ApprovalTest, EveryOtherAnswerReturnsTheRefusal) {
  connect(R"({"elicitation":{"form":{}}})");
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"decline", R"("result":{"action":"decline"})"},
      {"cancel", R"("result":{"action":"cancel"})"},
      {"approve false", R"("result":{"action":"accept","content":{"approve":false}})"},
      {"approve as text", R"("result":{"action":"accept","content":{"approve":"true"}})"},
      {"no content", R"("result":{"action":"accept"})"},
      {"error", R"("error":{"code":-32603,"message":"no dialog"})"},
  };
  int id = 10;
  for (const auto& [name, body] : answers) {
    SCOPED_TRACE(name);
    const boost::json::object question = ask(id, "/");
    EXPECT_EQ(client(answer_line(question, body)), "");
    EXPECT_EQ(to_client_, refusal(id));
    EXPECT_EQ(gateway_->held(), 0u);
    ++id;
  }
  EXPECT_EQ(graph().find(R"("channel":"approval")"), std::string::npos);
}

TEST_F(ApprovalTest, HeldCallsAreAnsweredByTheirOwnQuestion) {
  connect(R"({"elicitation":{}})");
  const boost::json::object first = ask(1, "/a");
  const boost::json::object second = ask(2, "/b");
  EXPECT_NE(first.at("id"), second.at("id"));
  // Answered in the other order: each answer settles its own call.
  EXPECT_EQ(
      client(answer_line(second, R"("result":{"action":"accept","content":{"approve":true}})")),
      wipe_line(2, "/b") + "\n");
  EXPECT_EQ(client(answer_line(first, R"("result":{"action":"decline"})")), "");
  EXPECT_EQ(to_client_, refusal(1));
  // An answer to a question that was never asked, or asked and settled, goes nowhere.
  EXPECT_EQ(
      client(answer_line(first, R"("result":{"action":"accept","content":{"approve":true}})")), "");
  EXPECT_EQ(to_client_, "");
  // The client's own ids, even textual ones that look like ours, are not ours.
  const std::string lookalike =
      R"({"jsonrpc":"2.0","id":"mobrel-approval-0","result":{"action":"accept"}})";
  EXPECT_EQ(client(lookalike), lookalike + "\n");
}

TEST_F(ApprovalTest, ACancelledCallWithdrawsItsQuestion) {
  connect(R"({"elicitation":{}})");
  const boost::json::object question = ask(3, "/c");
  const std::string cancel =
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})";
  EXPECT_EQ(client(cancel), cancel + "\n");
  const boost::json::value withdrawn = boost::json::parse(to_client_);
  EXPECT_EQ(withdrawn.at("method"), "notifications/cancelled");
  EXPECT_EQ(withdrawn.at("params").at("requestId"), question.at("id"));
  EXPECT_EQ(gateway_->held(), 0u);
  // A late approval changes nothing: nothing is forwarded or answered, nothing recorded.
  EXPECT_EQ(
      client(answer_line(question, R"("result":{"action":"accept","content":{"approve":true}})")),
      "");
  EXPECT_EQ(to_client_, "");
  EXPECT_EQ(graph().find(R"("channel":"approval")"), std::string::npos);

  // A cancellation inside a batch is seen as well; the batch's members go on one by one.
  const boost::json::object batched = ask(9, "/e");
  client(R"([{"jsonrpc":"2.0","id":20,"method":"ping"},)"
         R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":9}}])");
  EXPECT_EQ(to_server_,
            R"({"jsonrpc":"2.0","id":20,"method":"ping"})"
            "\n"
            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":9}})"
            "\n");
  EXPECT_EQ(boost::json::parse(to_client_).at("params").at("requestId"), batched.at("id"));
  EXPECT_EQ(gateway_->held(), 0u);
}

// Without form elicitation the refusal comes at once, as it always did.
class NoElicitationTest : public ApprovalTest,
                          public ::testing::WithParamInterface<std::string_view> {};

TEST_P(NoElicitationTest, TheRefusalComesAtOnce) {
  connect(GetParam());
  EXPECT_FALSE(gateway_->client_asks_user());
  EXPECT_EQ(client(wipe_line(8, "/d")), "");
  EXPECT_EQ(to_client_, refusal(8));
  EXPECT_EQ(gateway_->held(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Capabilities, NoElicitationTest,
                         ::testing::Values(R"({})", R"({"elicitation":{"url":{}}})",
                                           R"({"elicitation":true})", R"({"sampling":{}})"));

// A rule that only an operator's approval lifts: the client's user is never asked, whether or
// not the engine enforces approval_from itself (where it does not, a user's approval would
// otherwise lift the rule), and the refusal comes at once.
class OperatorOnlyTest : public ::testing::TestWithParam<bool> {};

TEST_P(OperatorOnlyTest, TheClientsUserIsNotAsked) {
  GuardedSession session(EngineOptions{.enforce_approval_from = GetParam()});
  ASSERT_FALSE(session.load_policy(R"(
policies:
  - name: ops-only
    when: {tool: wipe}
    action: escalate
    requires: {session_has_input_from: [operator], approval_from: [operator]}
    message: "an operator decides"
  - name: ask-about-drop
    when: {tool: drop}
    action: escalate
    message: "a person decides"
)"));
  RecordingLog log;
  Gateway gateway(session, {}, &log);
  std::string to_server, to_client;
  gateway.from_client(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"capabilities":{"elicitation":{}},"clientInfo":{"name":"edi"}}})",
      to_server, to_client);
  gateway.from_client(R"({"jsonrpc":"2.0","id":"l","method":"tools/list"})", to_server, to_client);
  gateway.from_server(
      R"({"jsonrpc":"2.0","id":"l","result":{"tools":[{"name":"wipe"},{"name":"drop"}]}})",
      to_client);
  to_server.clear();
  to_client.clear();
  gateway.from_client(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wipe"}})",
                      to_server, to_client);
  EXPECT_EQ(to_server, "");
  EXPECT_EQ(to_client.find("elicitation/create"), std::string::npos) << to_client;
  EXPECT_NE(to_client.find(R"("id":1,"result")"), std::string::npos) << to_client;
  EXPECT_NE(to_client.find("an operator decides (rule ops-only)"), std::string::npos) << to_client;
  EXPECT_EQ(gateway.held(), 0u);
  // A rule that names no levels is put to the client's user as before.
  to_client.clear();
  gateway.from_client(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"drop"}})",
                      to_server, to_client);
  EXPECT_NE(to_client.find("elicitation/create"), std::string::npos) << to_client;
  EXPECT_EQ(gateway.held(), 1u);
  std::ostringstream graph;
  session.export_graph(graph);
  EXPECT_EQ(graph.str().find(R"("channel":"approval")"), std::string::npos) << graph.str();
}

INSTANTIATE_TEST_SUITE_P(EnforcedOrNot, OperatorOnlyTest, ::testing::Bool());

}  // namespace
}  // namespace mobrel::cli
