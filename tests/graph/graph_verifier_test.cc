#include "mobrel/graph/graph_verifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "graph/graph_session.h"

namespace mobrel {
namespace {

using Lines = std::vector<std::string>;
using graph_testing::export_lines;
using graph_testing::join_lines;
using graph_testing::recorded_session;

std::variant<VerifyReport, MalformedLine> verify_text(const std::string& text) {
  std::istringstream in(text);
  return verify_graph(in);
}

std::vector<std::string> problem_texts(const VerifyReport& report) {
  std::vector<std::string> out;
  for (const VerifyProblem& problem : report.problems) out.push_back(problem.text);
  return out;
}

void replace_in(std::string& line, std::string_view from, std::string_view to) {
  std::size_t at = line.find(from);
  ASSERT_NE(at, std::string::npos) << from << " not in " << line;
  line.replace(at, from.size(), to);
}

void replace_digest(std::string& line, std::string_view member, char digit) {
  std::string key = "\"" + std::string(member) + "\":\"";
  std::size_t at = line.find(key);
  ASSERT_NE(at, std::string::npos);
  line.replace(at + key.size(), 64, std::string(64, digit));
}

TEST(GraphVerifyTest, AnUntouchedExportVerifies) {
  auto result = verify_text(join_lines(export_lines(recorded_session())));
  ASSERT_TRUE(std::holds_alternative<VerifyReport>(result));
  EXPECT_EQ(std::get<VerifyReport>(result).records, 5u);
  EXPECT_EQ(problem_texts(std::get<VerifyReport>(result)), Lines{});
}

TEST(GraphVerifyTest, AnEmptyExportVerifies) {
  auto result = verify_text("");
  ASSERT_TRUE(std::holds_alternative<VerifyReport>(result));
  EXPECT_EQ(std::get<VerifyReport>(result).records, 0u);
  EXPECT_TRUE(std::get<VerifyReport>(result).problems.empty());
}

// A session long enough to span many chunks of hashed digests, with events of several kinds
// (so several field lengths) and results that name their call: every record verifies, and a
// digest changed in the middle is named, with every later record that derives from it.
TEST(GraphVerifyTest, ALongSessionVerifiesAndNamesAChangeInTheMiddle) {
  std::uint64_t now = 1000;
  Engine engine(InputMode::AllSession, [&now] { return now++; });
  engine.register_tool("fetch", ToolEntry{RiskLevel::Low, std::string("network_outbound")});
  for (int i = 0; i < 1200; ++i) {
    if (i % 3 == 2) {
      const Decision call = engine.propose("fetch", graph_testing::bytes(R"({"url":"x"})"),
                                           std::nullopt, std::nullopt);
      engine.record_result(call.event_id, graph_testing::bytes("done"), 0);
    } else {
      engine.ingest(graph_testing::bytes(std::string(static_cast<std::size_t>(i % 7), 'a')),
                    TrustLevel::User, nullptr);
    }
  }
  Lines lines = export_lines(engine);
  auto untouched = verify_text(join_lines(lines));
  ASSERT_TRUE(std::holds_alternative<VerifyReport>(untouched));
  EXPECT_EQ(problem_texts(std::get<VerifyReport>(untouched)), Lines{});

  // Records come in fours: content, content, call, result. A result derives from its call
  // alone, so it still verifies; every other later record derives from the changed one.
  constexpr std::size_t kChanged = 700;  // content
  replace_digest(lines[kChanged], "integrity", '0');
  Lines expected = {"id 700: integrity digest does not match its fields and inputs"};
  for (std::size_t id = kChanged + 1; id < lines.size(); ++id)
    if (id % 4 != 3)
      expected.push_back("id " + std::to_string(id) +
                         ": integrity digest does not match; it derives from id 700, which "
                         "does not verify");
  auto changed = verify_text(join_lines(lines));
  ASSERT_TRUE(std::holds_alternative<VerifyReport>(changed));
  EXPECT_EQ(problem_texts(std::get<VerifyReport>(changed)), expected);
}

// The session's records: 0 content, 1 call, 2 result (input 1 only), 3 content, 4 call.
struct TamperCase {
  std::string name;
  std::function<void(Lines&)> tamper;
  Lines expected;
};

class GraphTamperTest : public ::testing::TestWithParam<TamperCase> {};

TEST_P(GraphTamperTest, NamesEveryAffectedRecordById) {
  Lines lines = export_lines(recorded_session());
  GetParam().tamper(lines);
  auto result = verify_text(join_lines(lines));
  ASSERT_TRUE(std::holds_alternative<VerifyReport>(result))
      << std::get<MalformedLine>(result).message;
  EXPECT_EQ(problem_texts(std::get<VerifyReport>(result)), GetParam().expected);
}

const std::string kOwn = "integrity digest does not match its fields and inputs";

INSTANTIATE_TEST_SUITE_P(
    Cases, GraphTamperTest,
    ::testing::Values(
        TamperCase{"SenderChanged",
                   [](Lines& l) { replace_in(l[3], R"("sender":"")", R"("sender":"x")"); },
                   {"id 3: " + kOwn}},
        TamperCase{"TimestampChanged",
                   [](Lines& l) { replace_in(l[0], "1000", "1009"); },
                   {"id 0: " + kOwn}},
        TamperCase{"ParamKeyRemoved",
                   [](Lines& l) { replace_in(l[1], R"(["b","url"])", R"(["url"])"); },
                   {"id 1: " + kOwn}},
        TamperCase{"StatusChanged",
                   [](Lines& l) { replace_in(l[2], R"("status":1)", R"("status":0)"); },
                   {"id 2: " + kOwn}},
        TamperCase{"ContentHashChanged",
                   [](Lines& l) { replace_digest(l[0], "content_hash", 'a'); },
                   {"id 0: " + kOwn}},
        TamperCase{"InputDropped",
                   [](Lines& l) { replace_in(l[4], R"("inputs_run":4)", R"("inputs_run":3)"); },
                   {"id 4: " + kOwn}},
        TamperCase{"LineRemoved",
                   [](Lines& l) { l.erase(l.begin() + 2); },
                   {"id 2: missing",
                    "id 3: integrity digest does not match; it derives from id 2, which is "
                    "missing",
                    "id 4: integrity digest does not match; it derives from id 2, which is "
                    "missing"}},
        TamperCase{"FirstLineRemoved",
                   [](Lines& l) { l.erase(l.begin()); },
                   {"id 0: missing",
                    "id 1: integrity digest does not match; it derives from id 0, which is "
                    "missing",
                    "id 3: integrity digest does not match; it derives from id 0, which is "
                    "missing",
                    "id 4: integrity digest does not match; it derives from id 0, which is "
                    "missing"}},
        TamperCase{"LinesSwapped",
                   [](Lines& l) { std::swap(l[1], l[2]); },
                   {"id 1: out of order (line 3)", "id 2: out of order (line 2)"}},
        TamperCase{"LineDuplicated",
                   [](Lines& l) { l.push_back(l[0]); },
                   {"id 0: appears again on line 6"}},
        TamperCase{"DigestChanged",
                   [](Lines& l) { replace_digest(l[1], "integrity", '0'); },
                   {"id 1: " + kOwn,
                    "id 2: integrity digest does not match; it derives from id 1, which does "
                    "not verify",
                    "id 3: integrity digest does not match; it derives from id 1, which does "
                    "not verify",
                    "id 4: integrity digest does not match; it derives from id 1, which does "
                    "not verify"}},
        TamperCase{"RecordRenumbered",
                   [](Lines& l) { replace_in(l[4], R"({"id":4,)", R"({"id":40,)"); },
                   {"id 4 to 39: missing", "id 40: " + kOwn}}),
    [](const auto& info) { return info.param.name; });

struct MalformedCase {
  std::string name;
  std::string line;  // put in place of the third line
  std::string message;
};

class GraphMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(GraphMalformedTest, ReportsTheLineNumber) {
  Lines lines = export_lines(recorded_session());
  lines[2] = GetParam().line;
  auto result = verify_text(join_lines(lines));
  ASSERT_TRUE(std::holds_alternative<MalformedLine>(result));
  EXPECT_EQ(std::get<MalformedLine>(result).line, 3u);
  EXPECT_EQ(std::get<MalformedLine>(result).message.substr(0, GetParam().message.size()),
            GetParam().message);
}

const std::string kDigest(64, 'a');
const std::string kResultFields = R"("tool":"t","output_len":1,"reserved":0,"status":0,)"
                                  R"("output_hash":")" +
                                  kDigest + R"(","integrity":")" + kDigest + "\"}";
const std::string kHead = R"({"id":2,"kind":"tool_result","timestamp_ms":1,"version":1,)"
                          R"("inputs_run":0,"inputs":[1],)";

INSTANTIATE_TEST_SUITE_P(
    Cases, GraphMalformedTest,
    ::testing::Values(
        MalformedCase{"NotJson", "{\"id\":2", "not JSON"}, MalformedCase{"Blank", "", "not JSON"},
        MalformedCase{"Array", "[1,2]", "not a JSON object"},
        MalformedCase{"UnknownKind", R"({"id":2,"kind":"note","timestamp_ms":1})",
                      "unknown kind \"note\""},
        MalformedCase{"MissingMember",
                      R"({"id":2,"kind":"tool_result","timestamp_ms":1,"version":1})",
                      "missing member \"inputs_run\""},
        MalformedCase{"NegativeId", R"({"id":-2})", "member \"id\" is not an unsigned"},
        MalformedCase{"StatusTooLarge",
                      kHead +
                          R"("tool":"t","output_len":1,"reserved":0,"status":4294967296,)"
                          R"("output_hash":")" +
                          kDigest + R"(","integrity":")" + kDigest + "\"}",
                      "member \"status\" is not a 32-bit integer"},
        MalformedCase{"UpperCaseDigest",
                      kHead +
                          R"("tool":"t","output_len":1,"reserved":0,"status":0,)"
                          R"("output_hash":")" +
                          std::string(64, 'A') + "\"}",
                      "member \"output_hash\" is not 64 lower-case hex digits"},
        MalformedCase{"ShortDigest",
                      kHead + R"("tool":"t","output_len":1,"reserved":0,"status":0,)"
                              R"("output_hash":"ab"})",
                      "member \"output_hash\" is not 64 lower-case hex digits"},
        MalformedCase{"InputNotAnId",
                      R"({"id":2,"kind":"tool_result","timestamp_ms":1,"version":1,)"
                      R"("inputs_run":0,"inputs":["1"]})",
                      "member \"inputs\" is not an array of ids"},
        MalformedCase{"ExtraMember", kHead + R"("note":1,)" + kResultFields,
                      "unexpected member \"note\""},
        MalformedCase{"MemberOfAnotherKind", kHead + R"("channel":"",)" + kResultFields,
                      "unexpected member \"channel\""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace mobrel
