/*
 * Turns a ReportSession into one HTML page. report_data_json packs the session into compact JSON.
 * A head object comes first, written by JsonWriter with its keys in order. Then events, decisions,
 * labels, arguments and approvals follow as arrays of positional rows, in which every text is
 * replaced by its index in a shared "strings" array. StringTable fills that array while the rows
 * are written. write_report_page makes the JSON script-safe and splices it into the page template
 * at its placeholders, in order, together with a CSP built from the asset digests, the escaped
 * title, the style and the script.
 */
#include "cli/report/report_page.h"

#include <unordered_map>

#include "cli/report/report_assets.h"
#include "mobrel/json/json_writer.h"

namespace mobrel::cli {
namespace {

// Texts of the session, each written once.
class StringTable {
 public:
  // Returns the index of an equal text seen before; otherwise it appends the text and returns the
  // next index. Indices count up in first-seen order, so "a", "b", "a" give 0, 1, 0. The map keeps
  // its own copy of each key, so growth of texts_ cannot invalidate it.
  std::int64_t index(std::string_view text) {
    auto found = index_.find(std::string(text));
    if (found != index_.end()) return found->second;
    const auto next = static_cast<std::int64_t>(texts_.size());
    texts_.emplace_back(text);
    index_.emplace(texts_.back(), next);
    return next;
  }
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  std::vector<std::string> texts_;
  std::unordered_map<std::string, std::int64_t> index_;
};

// A signed number: the writer has only unsigned ones, so -1 (nothing) is written as raw text.
void number(std::string& out, std::int64_t value) {
  // Every field is followed by a comma. The caller writes each row's last field by hand, without a
  // comma. The value -1 marks a field that has no value.
  out += std::to_string(value);
  out += ',';
}

// Joins the keys with ", ". An empty list gives an empty string, which is still interned like any
// other text.
std::string keys_text(const TextList& keys) {
  std::string out;
  for (const Text& key : keys) {
    if (!out.empty()) out += ", ";
    out += key.view();
  }
  return out;
}

// Every outcome other than allow or deny maps to 2. read_entry admits only allow, deny and
// escalate, so 2 means escalate.
std::int64_t outcome_code(std::string_view outcome) {
  if (outcome == "allow") return 0;
  if (outcome == "deny") return 1;
  return 2;
}

// Each text is written as a JSON string by the writer, so quotes, backslashes and control
// characters are escaped there.
void write_strings(std::string& out, const std::vector<std::string>& texts) {
  json::JsonWriter writer;
  writer.begin_array();
  for (const std::string& text : texts) writer.string(text);
  out += writer.end_array().take();
}

// The search resumes after the inserted text. This keeps a replacement that contains `what` from
// being matched again: "&" becomes "&amp;" exactly once instead of looping.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

// Room is reserved for roughly one escape in sixteen bytes. Any other byte, including the rest of
// a multibyte UTF-8 sequence, is copied unchanged.
std::string script_safe_json(std::string_view json) {
  std::string out;
  out.reserve(json.size() + json.size() / 16);
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      // U+2028 and U+2029 are the UTF-8 bytes E2 80 A8 and E2 80 A9. Each three-byte sequence
      // becomes a six-character escape, and i skips the two continuation bytes. The `i + 2 < size`
      // test keeps every read inside the text.
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Rows are written first and interned as they go. The strings array can therefore only be appended
// once every row is done.
std::string report_data_json(const ReportSession& session, std::string_view title) {
  StringTable strings;
  std::string events;
  events.reserve(session.events.size() * 40);
  // Times are counted from the first event in file order, and start is 0 when there are no events.
  const std::uint64_t start = session.events.empty() ? 0 : session.events.front().timestamp_ms;
  for (const GraphLine& event : session.events) {
    // [id, kind, ms since the first event, text 1, text 2, text 3, number 1, number 2, inputs]
    events += '[';
    number(events, static_cast<std::int64_t>(event.id));
    number(events, static_cast<std::int64_t>(event.payload.kind()));
    // The subtraction is signed, so an event stamped earlier than the first one gives a negative
    // offset instead of wrapping around.
    number(events,
           static_cast<std::int64_t>(event.timestamp_ms) - static_cast<std::int64_t>(start));
    if (const auto* content = event.payload.get_if<ContentPayload>()) {
      number(events, strings.index(content->channel));
      number(events, strings.index(content->sender));
      number(events, -1);
      number(events, static_cast<std::int64_t>(content->trust));
      number(events, content->content_len);
    } else if (const auto* call = event.payload.get_if<ToolCallPayload>()) {
      number(events, strings.index(call->tool));
      number(events, strings.index(call->call_text));
      number(events, strings.index(keys_text(call->param_keys)));
      number(events, -1);
      number(events, call->params_len);
    } else if (const auto* result = event.payload.get_if<ToolResultPayload>()) {
      number(events, strings.index(result->tool));
      number(events, -1);
      number(events, -1);
      number(events, result->status);
      number(events, result->output_len);
    }
    // Inputs: 0 when they are every earlier event, else [run, listed ids...].
    if (event.inputs_run == event.id && event.inputs.empty()) {
      events += '0';
    } else {
      events += '[';
      events += std::to_string(event.inputs_run);
      for (EventId input : event.inputs) {
        events += ',';
        events += std::to_string(input);
      }
      events += ']';
    }
    events += "],";
  }
  // Drops the comma after the last row, so "[..],[..]," becomes "[..],[..]". An empty session
  // leaves the string empty.
  if (!events.empty()) events.pop_back();

  std::string decisions;
  for (const ReportDecision& decision : session.decisions) {
    decisions += '[';
    number(decisions, static_cast<std::int64_t>(decision.id));
    number(decisions, outcome_code(decision.outcome));
    number(decisions, decision.rule_id ? strings.index(*decision.rule_id) : -1);
    number(decisions, strings.index(decision.reason));
    number(decisions, static_cast<std::int64_t>(decision.line));
    // Approval is the decision row's last field, and -1 means no approval let the call through.
    decisions += decision.approval ? std::to_string(*decision.approval) : "-1";
    decisions += "],";
  }
  if (!decisions.empty()) decisions.pop_back();

  std::string labels;
  for (const ReportLabel& label : session.labels) {
    labels += '[';
    number(labels, static_cast<std::int64_t>(label.id));
    number(labels, strings.index(label.label));
    // own is written as 1 or 0, followed by the entry's line number as the last field.
    labels += label.own ? "1," : "0,";
    labels += std::to_string(label.line);
    labels += "],";
  }
  if (!labels.empty()) labels.pop_back();

  std::string arguments;
  for (const ReportArgument& argument : session.arguments) {
    arguments += '[';
    number(arguments, static_cast<std::int64_t>(argument.call));
    number(arguments, strings.index(argument.path));
    number(arguments, strings.index(argument.piece));
    number(arguments, static_cast<std::int64_t>(argument.source));
    arguments += std::to_string(strings.index(argument.label));
    arguments += "],";
  }
  if (!arguments.empty()) arguments.pop_back();

  std::string approvals;
  // Each approval row is [approval event, approved call].
  for (const ReportApproval& approval : session.approvals)
    approvals += '[' + std::to_string(approval.event) + ',' + std::to_string(approval.call) + "],";
  if (!approvals.empty()) approvals.pop_back();

  // The writer takes members in ascending order of their names.
  json::JsonWriter head;
  head.begin_object().key("format").unsigned_integer(1);
  head.key("has_arguments").boolean(session.has_arguments);
  head.key("input").string(session.journal ? "journal" : "export");
  head.key("integrity").begin_object().key("problems").begin_array();
  for (const std::string& problem : session.integrity.problems) head.string(problem);
  head.end_array().key("records").unsigned_integer(session.integrity.records);
  head.key("torn_line");
  if (session.integrity.torn_line)
    head.unsigned_integer(*session.integrity.torn_line);
  else
    head.null();
  head.end_object();
  head.key("other_entries").unsigned_integer(session.other_entries);
  head.key("start_ms").unsigned_integer(start);
  head.key("title").string(title);
  head.key("tools").begin_array();
  for (const ReportTool& tool : session.tools) {
    head.begin_object().key("category");
    if (tool.category)
      head.string(*tool.category);
    else
      head.null();
    head.key("external_output").boolean(tool.external_output);
    head.key("name").string(tool.name).key("risk").string(tool.risk).end_object();
  }
  head.end_array();
  // The outer object was never ended, so the text still lacks its closing brace. The row arrays
  // and "strings" are appended as raw members after "tools", and the final '}' closes the object.
  std::string out = head.take();
  out += ",\"events\":[" + events + "],\"decisions\":[" + decisions + "],\"labels\":[" + labels +
         "],\"arguments\":[" + arguments + "],\"approvals\":[" + approvals + "],\"strings\":";
  write_strings(out, strings.texts());
  out += '}';
  return out;
}

void write_report_page(const ReportSession& session, std::string_view title, std::ostream& out) {
  const std::string_view page = kReportHtml;
  // The policy admits only the page's own style and script, identified by their SHA-256 digests.
  // Every other source, base URL and form target is refused, so the opened page fetches nothing.
  const std::string csp = "default-src 'none'; script-src 'sha256-" + std::string(kReportJsSha256) +
                          "'; style-src 'sha256-" + std::string(kReportCssSha256) +
                          "'; base-uri 'none'; form-action 'none'";
  // "&" is replaced first so that the entities added for "<", ">" and the double quote are not
  // escaped a second time. For example, a<b becomes a&lt;b. The JSON copy of the title instead
  // keeps the raw text and relies on JSON and script escaping.
  std::string title_text(title);
  for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"&", "&amp;"},
                                 {"<", "&lt;"},
                                 {">", "&gt;"},
                                 {"\"", "&quot;"}})
    replace_all(title_text, from, to);
  // The placeholders, in the order they appear in the page, are each replaced once, so text
  // put in for one is never read as another.
  const std::pair<std::string_view, std::string> parts[] = {
      {"{{CSP}}", csp},
      {"{{TITLE}}", title_text},
      {"{{STYLE}}", std::string(kReportCss)},
      {"{{DATA}}", script_safe_json(report_data_json(session, title))},
      {"{{SCRIPT}}", std::string(kReportJs)},
  };
  // Each placeholder is searched for from where the previous one ended. This relies on the
  // template holding every placeholder once, in this order. The inserted text is written straight
  // to the stream and never searched.
  std::size_t at = 0;
  for (const auto& [placeholder, text] : parts) {
    const std::size_t found = page.find(placeholder, at);
    out << std::string_view(page).substr(at, found - at) << text;
    at = found + placeholder.size();
  }
  // Copies whatever follows the last placeholder.
  out << std::string_view(page).substr(at);
}

}  // namespace mobrel::cli
