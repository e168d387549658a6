#include "cli/report/report_session.h"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstring>
#include <unordered_map>

#include "mobrel/engine.h"
#include "mobrel/graph/graph_verifier.h"
#include "mobrel/graph/graph_writer.h"
#include "mobrel/graph/journal.h"

namespace mobrel::cli {
namespace {

// Reading reports progress once every 10,000 lines.
constexpr std::size_t kProgressEvery = 10000;

// Reads the members of one entry; the first problem is kept.
class Members {
 public:
  // Holds a reference, so the JSON object must outlive the Members built on it.
  explicit Members(const boost::json::object& object) : object_(object) {}

  // A missing or non-string member records a problem and yields an empty string. The caller can
  // read every member first and check problem() once at the end.
  std::string text(std::string_view name) {
    const boost::json::value* value = object_.if_contains(name);
    if (value && value->is_string()) return std::string(value->get_string());
    fail(name, "a string");
    return {};
  }
  // An absent member gives nullopt. A member that is present but not an id fails through id().
  std::optional<EventId> id_if_present(std::string_view name) {
    if (!object_.contains(name)) return std::nullopt;
    return id(name);
  }
  // Null gives nullopt. A missing member fails, just as in text().
  std::optional<std::string> text_or_null(std::string_view name) {
    const boost::json::value* value = object_.if_contains(name);
    if (value && value->is_null()) return std::nullopt;
    return text(name);
  }
  // Boost.JSON stores a non-negative number that fits in int64 as int64, so both forms are
  // accepted. For example, 7 gives 7, while -1 or "7" fails and returns 0.
  EventId id(std::string_view name) {
    const boost::json::value* value = object_.if_contains(name);
    if (value && value->is_uint64()) return value->get_uint64();
    if (value && value->is_int64() && value->get_int64() >= 0)
      return static_cast<EventId>(value->get_int64());
    fail(name, "an event id");
    return 0;
  }
  bool boolean(std::string_view name) {
    const boost::json::value* value = object_.if_contains(name);
    if (value && value->is_bool()) return value->get_bool();
    fail(name, "true or false");
    return false;
  }
  // A single non-string item fails the whole member and returns an empty list, so nothing from it
  // is used.
  std::vector<std::string> texts(std::string_view name) {
    std::vector<std::string> out;
    const boost::json::value* value = object_.if_contains(name);
    if (!value || !value->is_array()) {
      fail(name, "an array of strings");
      return out;
    }
    for (const boost::json::value& item : value->get_array()) {
      if (!item.is_string()) {
        fail(name, "an array of strings");
        return {};
      }
      out.emplace_back(item.get_string());
    }
    return out;
  }
  const boost::json::array* array(std::string_view name) {
    const boost::json::value* value = object_.if_contains(name);
    if (value && value->is_array()) return &value->get_array();
    fail(name, "an array");
    return nullptr;
  }
  const std::optional<std::string>& problem() const { return problem_; }
  // Only the first failure is kept. If both "id" and "reason" are missing, the message names "id".
  void fail(std::string_view name, std::string_view what) {
    if (!problem_) problem_ = "member \"" + std::string(name) + "\" is not " + std::string(what);
  }

 private:
  const boost::json::object& object_;
  std::optional<std::string> problem_;
};

bool outcome_known(std::string_view outcome) {
  return outcome == "allow" || outcome == "deny" || outcome == "escalate";
}

// Takes one entry into the session; the problem's text if its members are not as its kind
// says.
std::optional<std::string> read_entry(const boost::json::object& object, std::size_t line,
                                      ReportSession& out) {
  Members members(object);
  // A missing "entry" yields "", which matches no kind. The final branch then returns the problem
  // without counting an other entry.
  const std::string kind = members.text("entry");
  if (kind == "decision") {
    ReportDecision decision;
    decision.id = members.id("id");
    decision.line = line;
    decision.outcome = members.text("outcome");
    decision.rule_id = members.text_or_null("rule_id");
    decision.reason = members.text("reason");
    decision.approval = members.id_if_present("approval");
    // The outcome is checked only once every member read well, so a malformed member's message
    // wins over an unknown outcome.
    if (!members.problem() && !outcome_known(decision.outcome))
      return "unknown outcome \"" + decision.outcome + "\"";
    out.decisions.push_back(std::move(decision));
  } else if (kind == "label") {
    const EventId id = members.id("id");
    // A single "label" entry is a label set on the event later, so own is false.
    out.labels.push_back({id, members.text("label"), false, line});
  } else if (kind == "labels") {
    const EventId id = members.id("id");
    // Each text of a "labels" entry is a label given when the event was recorded, so own is true
    // and one row is added per text.
    for (std::string& label : members.texts("labels"))
      out.labels.push_back({id, std::move(label), true, line});
  } else if (kind == "tool") {
    ReportTool tool;
    tool.name = members.text("name");
    tool.risk = members.text("risk");
    tool.category = members.text_or_null("category");
    tool.external_output = members.boolean("external_output");
    out.tools.push_back(std::move(tool));
  } else if (kind == "arguments") {
    const EventId call = members.id("id");
    // A non-object item stops the list. An item with a bad member ends the whole entry, and its
    // message is prefixed with "traced_arguments: ".
    if (const boost::json::array* list = members.array("traced_arguments")) {
      for (const boost::json::value& item : *list) {
        if (!item.is_object()) {
          members.fail("traced_arguments", "an array of objects");
          break;
        }
        Members argument(item.get_object());
        ReportArgument read{call, argument.text("path"), argument.text("piece"),
                            argument.id("source"), argument.text("label")};
        if (argument.problem()) return "traced_arguments: " + *argument.problem();
        out.arguments.push_back(std::move(read));
      }
    }
    // This is set even when the list is empty, so the page can tell "no traced arguments" apart
    // from an input that carries none at all.
    out.has_arguments = true;
  } else if (!members.problem()) {
    ++out.other_entries;  // checkpoints, policy documents, kinds of later versions
  }
  return members.problem();
}

struct DigestHash {
  // Uses the digest's first sizeof(size_t) bytes as the hash. Those bytes are already well spread,
  // so no mixing is added.
  std::size_t operator()(const Digest& digest) const {
    std::size_t out = 0;
    std::memcpy(&out, digest.data(), sizeof out);
    return out;
  }
};

// The approvals among the events. The content itself is not in the input, so an approval is
// told by its digest: the digest of {"approves":N} for each call N, looked up once per
// content event on the approval channel.
void find_approvals(ReportSession& out) {
  const auto approval_channel = [](const GraphLine& event) {
    const auto* content = event.payload.get_if<ContentPayload>();
    return content != nullptr && content->channel.view() == kApprovalChannel;
  };
  // Without any approval-channel content, no call digest is computed.
  if (std::none_of(out.events.begin(), out.events.end(), approval_channel)) return;
  // Maps the digest of each call's approval text to that call's id, so each approval content needs
  // only one lookup.
  std::unordered_map<Digest, EventId, DigestHash> calls;
  for (const GraphLine& event : out.events)
    if (event.payload.get_if<ToolCallPayload>() != nullptr)
      calls.emplace(blake3_digest(approval_text(event.id)), event.id);
  for (const GraphLine& event : out.events) {
    if (!approval_channel(event)) continue;
    auto found = calls.find(event.payload.get_if<ContentPayload>()->content_hash);
    // Only a call with a smaller id than the approval counts. For example, call 5 and approval
    // event 9 with a matching digest give {9, 5}, while a match pointing to a later call is
    // ignored.
    if (found != calls.end() && found->second < event.id)
      out.approvals.push_back({event.id, found->second});
  }
}

}  // namespace

std::variant<ReportSession, ReportFault> read_report_session(std::string_view text,
                                                             const ReportProgress& progress,
                                                             std::string_view annotations) {
  ReportSession out;
  std::size_t total_lines = 0;
  // Counts line feeds only when someone is listening. A last line without a feed is therefore not
  // counted in the total.
  if (progress)
    for (char c : text) total_lines += c == '\n';
  std::size_t number = 0;
  std::size_t start = 0;
  Digest chain{};
  GraphVerifier verifier;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    ++number;
    if (progress && number % kProgressEvery == 0) progress("read", number, total_lines);
    // In a journal a last line without a line feed is recorded as torn and is not read. In an
    // export it is read like any other line.
    if (end == std::string_view::npos) {
      if (out.journal) {  // the writer stopped in it: never a line
        out.integrity.torn_line = number;
        break;
      }
      end = text.size();
    }
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (number == 1 && line == kJournalHeader) {
      out.journal = true;
      chain = journal_chain_start();
      continue;
    }
    // Blank lines are skipped, but they still advance the line number, so later faults name the
    // right line.
    if (line.empty()) continue;
    boost::system::error_code ec;
    boost::json::value document = boost::json::parse(line, ec);
    if (ec) return ReportFault{number, "not JSON (" + ec.message() + ")"};
    if (!document.is_object()) return ReportFault{number, "not a JSON object"};
    const boost::json::object& object = document.get_object();
    if (object.contains("entry")) {
      if (auto problem = read_entry(object, number, out)) return ReportFault{number, *problem};
      if (out.journal) {
        const boost::json::value* stored = object.if_contains("chain");
        // The stored chain must be present as a string, and chained_text must find the part of the
        // line that the chain covers. Otherwise reading stops with a fault.
        const std::optional<std::string_view> chained = chained_text(line);
        if (!stored || !stored->is_string() || !chained)
          return ReportFault{number, "the chain digest does not end the line"};
        chain = advance_chain(chain, *chained);
        // A mismatch is recorded as an integrity problem, not a fault, so reading continues and
        // the report is still written.
        if (stored->get_string() != digest_hex(chain))
          out.integrity.problems.push_back(
              "line " + std::to_string(number) +
              ": chain digest does not match: this line or one before it was changed, removed "
              "or moved");
      }
      continue;
    }
    // Texts of the event are interned into the session's pool, which every GraphLine in events
    // then refers to.
    auto event = parse_graph_line(line, *out.texts);
    if (auto* error = std::get_if<std::string>(&event)) return ReportFault{number, *error};
    if (out.journal) chain = advance_chain(chain, line);
    // The event is copied into events before it is moved into the verifier. Swapping the two would
    // store a moved-from line.
    out.events.push_back(std::get<GraphLine>(event));
    verifier.add(NumberedLine{std::move(std::get<GraphLine>(event)), number});
  }
  // number stays 0 only for empty text. A text that is just "\n" gives one blank line and no
  // fault.
  if (number == 0) return ReportFault{1, "the file is empty"};
  // Annotation line numbers continue from the file's last number. A trailing line feed ends the
  // loop without an empty line, but a blank line in the middle fails as "not an entry".
  for (start = 0; start < annotations.size();) {
    std::size_t end = annotations.find('\n', start);
    if (end == std::string_view::npos) end = annotations.size();
    const std::string_view line = annotations.substr(start, end - start);
    start = end + 1;
    ++number;
    boost::system::error_code ec;
    boost::json::value document = boost::json::parse(line, ec);
    if (ec || !document.is_object() || !document.get_object().contains("entry"))
      return ReportFault{number, "an annotation is not an entry"};
    if (auto problem = read_entry(document.get_object(), number, out))
      return ReportFault{number, *problem};
  }
  // This runs after the annotations. It uses only the events, and it must run before returning so
  // that approvals are filled.
  find_approvals(out);
  VerifyReport report = verifier.finish([&](std::size_t done, std::size_t total) {
    if (progress) progress("verified", done, total);
  });
  out.integrity.records = report.records;
  // Verifier problems ("id N: ...") come first, followed by the chain problems ("line N: ..."),
  // each kept in the order it was found.
  std::vector<std::string> problems;
  for (VerifyProblem& problem : report.problems) problems.push_back(std::move(problem.text));
  for (std::string& problem : out.integrity.problems) problems.push_back(std::move(problem));
  out.integrity.problems = std::move(problems);
  return out;
}

}  // namespace mobrel::cli
