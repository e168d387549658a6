#include "cli/mcp/gateway.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>

namespace mobrel::cli {
namespace {

// Deeper than any real message; the reader itself does not recurse.
constexpr std::size_t kMaxDepth = 4096;

std::optional<boost::json::value> parse_message(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  // The server's own reader decodes invalid UTF-8 rather than rejecting it; reading it
  // alike keeps the gateway's view of a message the server's view.
  options.allow_invalid_utf8 = true;
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(line, ec, {}, options);
  if (ec) return std::nullopt;
  return value;
}

std::string_view string_member(const boost::json::object& object, std::string_view name) {
  const boost::json::value* value = object.if_contains(name);
  return value && value->is_string() ? std::string_view(value->get_string()) : std::string_view();
}

bool is_request(const boost::json::object& message) {
  return message.contains("method") && message.contains("id");
}

bool is_response(const boost::json::object& message) {
  return !message.contains("method") && message.contains("id") &&
         (message.contains("result") || message.contains("error"));
}

// A line that is not JSON might still be read as a tool call by a laxer reader: look for
// the method name with the escapes JSON allows in it undone.
bool mentions_tool_call(std::string_view line) {
  std::string plain;
  plain.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '/') {
      plain.push_back('/');
      ++i;
    } else if (line[i] == '\\' && i + 5 < line.size() && line[i + 1] == 'u') {
      unsigned code = 0;
      bool hex = true;
      for (std::size_t k = 2; k < 6; ++k) {
        char c = line[i + k];
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) hex = false;
        code = code * 16 + static_cast<unsigned>(digit < 0 ? 0 : digit);
      }
      plain.push_back(hex && code < 0x80 ? static_cast<char>(code) : '?');
      i += 5;
    } else {
      plain.push_back(line[i]);
    }
  }
  return plain.find("tools/call") != std::string::npos;
}

std::uint64_t now_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

void append_line(std::string& out, std::string_view line) {
  out.append(line);
  out.push_back('\n');
}

}  // namespace

std::string refusal_response(const boost::json::value& id, const Decision& decision) {
  const Verdict& verdict = decision.verdict;
  std::string text = verdict.outcome == Outcome::Escalate
                         ? "mobrel held this call for approval and did not run it: "
                         : "mobrel denied this call: ";
  text += verdict.reason.empty() ? std::string("no reason given") : verdict.reason;
  if (verdict.rule_id) text += " (rule " + *verdict.rule_id + ")";
  boost::json::object item{{"type", "text"}, {"text", text}};
  boost::json::object result{{"content", boost::json::array{item}}, {"isError", true}};
  boost::json::object response{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
  return boost::json::serialize(response);
}

std::string result_text(const boost::json::object& result) {
  std::string out;
  auto add = [&](std::string_view piece) {
    if (!out.empty()) out.push_back('\n');
    out.append(piece);
  };
  if (const boost::json::value* content = result.if_contains("content");
      content && content->is_array()) {
    for (const boost::json::value& item : content->get_array()) {
      if (!item.is_object()) continue;
      const boost::json::object& object = item.get_object();
      if (string_member(object, "type") == "text") add(string_member(object, "text"));
      if (const boost::json::value* resource = object.if_contains("resource");
          resource && resource->is_object())
        if (const boost::json::value* text = resource->get_object().if_contains("text");
            text && text->is_string())
          add(text->get_string());
    }
  }
  if (const boost::json::value* structured = result.if_contains("structuredContent"))
    add(boost::json::serialize(*structured));
  return out;
}

Gateway::Gateway(GuardedSession& session, ToolDeclarations declarations, DecisionLog* log)
    : session_(session), declarations_(std::move(declarations)), log_(log) {
  // Declared tools are known before any listing, so a client that calls without listing
  // first meets the same rules.
  for (const auto& [name, declaration] : declarations_) {
    session_.register_tool(name, declaration.risk.value_or(RiskLevel::Medium),
                           declaration.category);
    tools_[name].output_external = declaration.output_external.value_or(false);
  }
}

void Gateway::from_client(std::string_view line, std::string& to_server, std::string& to_client) {
  std::optional<boost::json::value> message = parse_message(line);
  if (!message) {
    if (mentions_tool_call(line)) {
      ++dropped_;
      return;
    }
    ++malformed_;
    append_line(to_server, line);
    return;
  }
  if (message->is_array() && !guarded_from_client(*message)) {
    append_line(to_server, line);
    return;
  }
  if (message->is_array()) {
    // A batch holding a tool call is taken apart: each member travels on its own line.
    for (const boost::json::value& member : message->get_array())
      if (!client_message(member, {}, to_server, to_client))
        append_line(to_server, boost::json::serialize(member));
    return;
  }
  if (!client_message(*message, line, to_server, to_client)) append_line(to_server, line);
}

bool Gateway::guarded_from_client(const boost::json::value& message) const {
  if (message.is_array()) {
    for (const boost::json::value& member : message.get_array())
      if (guarded_from_client(member)) return true;
    return false;
  }
  if (!message.is_object()) return false;
  std::string_view method = string_member(message.get_object(), "method");
  return method == "tools/call" || (method == "tools/list" && message.get_object().contains("id"));
}

bool Gateway::client_message(const boost::json::value& message, std::string_view raw,
                             std::string& to_server, std::string& to_client) {
  if (!message.is_object()) return false;
  const boost::json::object& object = message.get_object();
  const std::string_view method = string_member(object, "method");
  if (method == "tools/list" && is_request(object)) {
    pending_[boost::json::serialize(object.at("id"))] = Pending{};
    return false;
  }
  if (method != "tools/call") return false;

  std::string tool;
  std::string arguments = "{}";
  if (const boost::json::value* params = object.if_contains("params");
      params && params->is_object()) {
    tool = string_member(params->get_object(), "name");
    if (const boost::json::value* args = params->get_object().if_contains("arguments"))
      arguments = boost::json::serialize(*args);
  }
  Decision decision = session_.propose(tool, arguments);
  log_decision(tool, decision);
  const boost::json::value* id = object.if_contains("id");
  if (decision.allowed()) {
    if (id) pending_[boost::json::serialize(*id)] = Pending{true, tool, decision.event_id};
    if (raw.data())
      append_line(to_server, raw);
    else
      append_line(to_server, boost::json::serialize(message));
    return true;
  }
  // A refused notification has nobody to answer.
  if (id) append_line(to_client, refusal_response(*id, decision));
  return true;
}

void Gateway::from_server(std::string_view line, std::string& to_client) {
  std::optional<boost::json::value> message = parse_message(line);
  if (!message) {
    ++malformed_;
    append_line(to_client, line);
    return;
  }
  if (message->is_array() && guarded_from_server(*message)) {
    for (const boost::json::value& member : message->get_array()) {
      server_message(member);
      append_line(to_client, boost::json::serialize(member));
    }
    return;
  }
  if (message->is_object()) server_message(*message);
  append_line(to_client, line);
}

bool Gateway::guarded_from_server(const boost::json::value& message) const {
  for (const boost::json::value& member : message.get_array())
    if (member.is_object() && is_response(member.get_object()) &&
        pending_.contains(boost::json::serialize(member.get_object().at("id"))))
      return true;
  return false;
}

void Gateway::server_message(const boost::json::value& message) {
  if (!message.is_object() || !is_response(message.get_object())) return;
  const boost::json::object& response = message.get_object();
  auto it = pending_.find(boost::json::serialize(response.at("id")));
  if (it == pending_.end()) return;
  const Pending pending = it->second;
  pending_.erase(it);
  if (pending.is_call)
    record_call_result(pending, response);
  else if (const boost::json::value* result = response.if_contains("result"))
    register_listed(*result);
}

void Gateway::register_listed(const boost::json::value& result) {
  if (!result.is_object()) return;
  const boost::json::value* tools = result.get_object().if_contains("tools");
  if (!tools || !tools->is_array()) return;
  std::size_t listed = 0;
  std::size_t annotated = 0;
  for (const boost::json::value& tool : tools->get_array()) {
    if (!tool.is_object()) continue;
    const boost::json::object& entry = tool.get_object();
    const boost::json::value* name_value = entry.if_contains("name");
    if (!name_value || !name_value->is_string()) continue;
    const std::string name(name_value->get_string());
    ++listed;

    // What the server says about the tool...
    RiskLevel risk = RiskLevel::Medium;
    bool output_external = false;
    if (const boost::json::value* annotations = entry.if_contains("annotations");
        annotations && annotations->is_object()) {
      const boost::json::object& hints = annotations->get_object();
      if (!hints.empty()) ++annotated;
      auto hint = [&](std::string_view key) {
        const boost::json::value* value = hints.if_contains(key);
        return value && value->is_bool() && value->get_bool();
      };
      if (hint("readOnlyHint")) risk = RiskLevel::Low;
      if (hint("destructiveHint")) risk = RiskLevel::High;
      output_external = hint("openWorldHint");
    }
    // ...unless the operator declared otherwise.
    std::optional<std::string> category;
    if (auto declared = declarations_.find(name); declared != declarations_.end()) {
      risk = declared->second.risk.value_or(risk);
      output_external = declared->second.output_external.value_or(output_external);
      category = declared->second.category;
    }
    session_.register_tool(name, risk, category);
    tools_[name].output_external = output_external;
  }
  // Without a tools file no tool has a category, so none counts as sending data out.
  if (declarations_.empty() && listed > 0 && !noticed_ && notices_ != nullptr) {
    noticed_ = true;
    const std::string count = std::to_string(listed) + (listed == 1 ? " tool" : " tools");
    const std::string what =
        annotated == 0
            ? "the server's " + count +
                  " carry no annotations and no --tools file was given: no tool counts as "
                  "sending data out (category network_outbound) or as bringing external "
                  "content, so rules on outbound calls or on external content (the built-in "
                  "containment rules among them) will never stop a call"
            : "no --tools file was given: none of the server's " + count +
                  " counts as sending data out (annotations give no category), so rules on "
                  "outbound calls (the built-in containment rules among them) will never stop "
                  "a call";
    std::fprintf(notices_,
                 "mobrel mcp: %s. Declare the tools with --tools FILE (see docs/mcp.md; "
                 "`mobrel check --tools FILE` checks it).\n",
                 what.c_str());
    std::fflush(notices_);
  }
}

void Gateway::record_call_result(const Pending& call, const boost::json::object& response) {
  std::string output;
  std::int32_t status = 1;
  if (const boost::json::value* result = response.if_contains("result");
      result && result->is_object()) {
    output = result_text(result->get_object());
    const boost::json::value* is_error = result->get_object().if_contains("isError");
    status = is_error && is_error->is_bool() && is_error->get_bool() ? 1 : 0;
  } else if (const boost::json::value* error = response.if_contains("error")) {
    output = boost::json::serialize(*error);
  }
  session_.record_result(call.call_event, output, status);
  if (auto tool = tools_.find(call.tool); tool != tools_.end() && tool->second.output_external)
    session_.ingest_external(call.tool, output);
}

void Gateway::log_decision(std::string_view tool, const Decision& decision) {
  if (!log_) return;
  const Verdict& verdict = decision.verdict;
  boost::json::object entry{
      {"time_ms", now_ms()},      {"tool", tool},       {"outcome", outcome_name(verdict.outcome)},
      {"reason", verdict.reason}, {"rule_id", nullptr}, {"event_id", decision.event_id}};
  if (verdict.rule_id) entry["rule_id"] = *verdict.rule_id;
  log_->write_line(boost::json::serialize(entry));
}

}  // namespace mobrel::cli
