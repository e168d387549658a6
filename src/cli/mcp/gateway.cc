/*
 * Sits between a client and a tool server that each send one JSON-RPC message per line:
 * from_client and from_server take one line and append what should go on to either side. Tool
 * calls from the client are proposed to the guarded session; an allowed call goes to the server
 * and is remembered in pending_ under its serialized id, a refused one is answered directly, and
 * one a user may approve becomes an elicitation question to the client, held in held_ until
 * answered. Server responses to remembered ids record tool results or register listed tools.
 * Batches are split only when they hold something guarded.
 */
#include "cli/mcp/gateway.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdio>
#include <random>

#include "util/utf8.h"

namespace mobrel::cli {
namespace {

// Deeper than any real message; the reader itself does not recurse.
constexpr std::size_t kMaxDepth = 4096;

// A trailing carriage return is dropped so that CRLF-terminated lines parse; a parse error yields
// nothing instead of throwing.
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

// An empty view when the member is absent or not a string, so callers compare with literal names
// without a type check.
std::string_view string_member(const boost::json::object& object, std::string_view name) {
  const boost::json::value* value = object.if_contains(name);
  return value && value->is_string() ? std::string_view(value->get_string()) : std::string_view();
}

// A request has a method and an id; a response has an id with a result or an error and no method;
// a notification has a method and no id.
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

// Each message forwarded ends with a newline, since both sides read one message per line.
void append_line(std::string& out, std::string_view line) {
  out.append(line);
  out.push_back('\n');
}

// A per-connection prefix for the ids of our requests to the client.
std::string random_request_prefix() {
  std::random_device device;
  // Two 32-bit draws make 64 bits, printed as 16 zero-padded hex digits so every prefix has the
  // same length.
  const std::uint64_t bits = (std::uint64_t{device()} << 32) ^ device();
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
  return std::string("mobrel-approval-") + hex + "-";
}

// Form elicitation: declared as `form`, or as an empty object (the older form of the
// capability), but not when only `url` is declared.
bool declares_form_elicitation(const boost::json::object& request) {
  const boost::json::value* params = request.if_contains("params");
  if (!params || !params->is_object()) return false;
  const boost::json::value* capabilities = params->get_object().if_contains("capabilities");
  if (!capabilities || !capabilities->is_object()) return false;
  const boost::json::value* elicitation = capabilities->get_object().if_contains("elicitation");
  if (!elicitation || !elicitation->is_object()) return false;
  const boost::json::object& modes = elicitation->get_object();
  // Example: {"form": {}} or {} counts, {"url": {}} alone does not, and {"form": {}, "url": {}}
  // does.
  return modes.contains("form") || !modes.contains("url");
}

// The approver's name recorded with an approval: the client's name when it is a short text.
constexpr std::size_t kMaxApproverBytes = 200;
std::string approver_name(const boost::json::object& request) {
  const std::string fallback = "mcp client";
  const boost::json::value* params = request.if_contains("params");
  if (!params || !params->is_object()) return fallback;
  const boost::json::value* info = params->get_object().if_contains("clientInfo");
  if (!info || !info->is_object()) return fallback;
  const std::string_view name = string_member(info->get_object(), "name");
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(name.data()),
                                            name.size());
  // An empty name, one over 200 bytes, or one that is not valid UTF-8 falls back to the fixed
  // text.
  if (name.empty() || name.size() > kMaxApproverBytes || !detail::is_valid_utf8(bytes))
    return fallback;
  return std::string(name);
}

// Whether the answer to an approval question approves: accepted, with approve true.
bool approves(const boost::json::object& response) {
  const boost::json::value* result = response.if_contains("result");
  if (!result || !result->is_object()) return false;
  if (string_member(result->get_object(), "action") != "accept") return false;
  const boost::json::value* content = result->get_object().if_contains("content");
  if (!content || !content->is_object()) return false;
  const boost::json::value* approve = content->get_object().if_contains("approve");
  // Anything else, approve false or a non-boolean approve included, counts as not approving.
  return approve && approve->is_bool() && approve->get_bool();
}

}  // namespace

// The question shown to the user: the tool, its arguments cut to kMaxShownArguments bytes when
// longer, and the verdict's reason and rule.
std::string approval_question(std::string_view tool, std::string_view arguments,
                              const Decision& decision) {
  std::string text = "An agent asks to call the tool \"" + std::string(tool) + "\" with ";
  if (arguments.size() <= kMaxShownArguments) {
    text += "the arguments " + std::string(arguments);
  } else {
    // Cut at a character's start, so that the text stays UTF-8.
    std::size_t cut = kMaxShownArguments;
    while (cut > 0 && (static_cast<unsigned char>(arguments[cut]) & 0xC0) == 0x80) --cut;
    // The count shown is of the bytes kept after stepping back to a character's start, which may
    // be fewer than the limit.
    text += "the arguments (the first " + std::to_string(cut) + " of " +
            std::to_string(arguments.size()) + " bytes) " + std::string(arguments.substr(0, cut));
  }
  const Verdict& verdict = decision.verdict;
  text += ". mobrel held it for approval: ";
  text += verdict.reason.empty() ? std::string("no reason given") : verdict.reason;
  if (verdict.rule_id) text += " (rule " + *verdict.rule_id + ")";
  text += ". Approve this call, once?";
  return text;
}

// Answers under the caller's own id with a result marked isError and one text item, not with a
// JSON-RPC error.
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

// Joins, one per line, the text of text items and of embedded resources in content, then
// structuredContent serialized; items of other types add nothing.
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
    : session_(session),
      declarations_(std::move(declarations)),
      log_(log),
      request_prefix_(random_request_prefix()) {
  // Declared tools are known before any listing, so a client that calls without listing
  // first meets the same rules.
  for (const auto& [name, declaration] : declarations_) {
    // A declared tool without a risk gets Medium, the same default a listed tool without
    // annotations gets.
    session_.register_tool(name, declaration.risk.value_or(RiskLevel::Medium),
                           declaration.category);
    tools_[name].output_external = declaration.output_external.value_or(false);
  }
}

void Gateway::from_client(std::string_view line, std::string& to_server, std::string& to_client) {
  std::optional<boost::json::value> message = parse_message(line);
  // A line that is not JSON but could be read as a tool call is dropped and counted, so the server
  // never gets a call that was not judged; any other unparseable line is passed on and counted as
  // malformed.
  if (!message) {
    if (mentions_tool_call(line)) {
      ++dropped_;
      return;
    }
    ++malformed_;
    append_line(to_server, line);
    return;
  }
  // A batch with no tool call, tool listing, answer to our questions or cancellation of a held
  // call passes through as its original bytes.
  if (message->is_array() && !guarded_from_client(*message)) {
    append_line(to_server, line);
    return;
  }
  // Members are serialized again because the batch cannot be passed on whole; client_message gets
  // an empty raw view, so it serializes a forwarded call itself.
  if (message->is_array()) {
    // A batch holding a tool call is taken apart: each member travels on its own line.
    for (const boost::json::value& member : message->get_array())
      if (!client_message(member, {}, to_server, to_client))
        append_line(to_server, boost::json::serialize(member));
    return;
  }
  // A single message that client_message does not consume is forwarded as its own original line.
  if (!client_message(*message, line, to_server, to_client)) append_line(to_server, line);
}

// Recurses into nested arrays; a tools/list counts only as a request, and a cancellation only
// while some question is held.
bool Gateway::guarded_from_client(const boost::json::value& message) const {
  if (message.is_array()) {
    for (const boost::json::value& member : message.get_array())
      if (guarded_from_client(member)) return true;
    return false;
  }
  if (!message.is_object()) return false;
  const boost::json::object& object = message.get_object();
  if (is_response(object)) return answers_us(object);
  std::string_view method = string_member(object, "method");
  return method == "tools/call" || (method == "tools/list" && object.contains("id")) ||
         (method == "notifications/cancelled" && !held_.empty());
}

// Only a response whose string id starts with this connection's random prefix answers one of our
// questions; numeric ids never do.
bool Gateway::answers_us(const boost::json::object& response) const {
  // Callers have checked is_response, which requires an id member.
  const boost::json::value& id = response.at("id");
  return id.is_string() && id.get_string().starts_with(request_prefix_);
}

bool Gateway::client_message(const boost::json::value& message, std::string_view raw,
                             std::string& to_server, std::string& to_client) {
  if (!message.is_object()) return false;
  const boost::json::object& object = message.get_object();
  if (is_response(object)) {
    // Responses to the server's own requests to the client return false and are forwarded to the
    // server.
    if (!answers_us(object)) return false;
    // An answer to a question withdrawn since is dropped: the server never asked it.
    if (auto held = held_.find(std::string(object.at("id").get_string())); held != held_.end())
      user_answered(held, object, to_server, to_client);
    return true;
  }
  const std::string_view method = string_member(object, "method");
  if (method == "initialize" && is_request(object)) {
    note_initialize(object);
    return false;
  }
  if (method == "notifications/cancelled" && !object.contains("id")) {
    // Passed on as well: the server ignores a request id it does not know.
    withdraw_cancelled(object, to_client);
    return false;
  }
  if (method == "tools/list" && is_request(object)) {
    // The listing's response is matched later by this serialized id, so 1 and "1" are different
    // keys.
    pending_[boost::json::serialize(object.at("id"))] = Pending{};
    return false;
  }
  if (method != "tools/call") return false;

  std::string tool;
  // A call without params or arguments is judged with the empty object as its arguments.
  std::string arguments = "{}";
  if (const boost::json::value* params = object.if_contains("params");
      params && params->is_object()) {
    tool = string_member(params->get_object(), "name");
    if (const boost::json::value* args = params->get_object().if_contains("arguments"))
      arguments = boost::json::serialize(*args);
  }
  // Each call, notification or not, is proposed and logged before anything is forwarded or asked.
  Decision decision = session_.propose(tool, arguments);
  log_decision(tool, decision);
  const boost::json::value* id = object.if_contains("id");
  std::string serialized;
  // Batch members come with no raw line, so the message is serialized for forwarding.
  if (!raw.data()) serialized = boost::json::serialize(message);
  const std::string_view request = raw.data() ? raw : std::string_view(serialized);
  // A notification has nobody to answer, so nobody to ask either.
  if (id && client_asks_user_ && session_.user_may_approve(decision.verdict)) {
    ask_user(*id, std::string(request), std::move(tool), std::move(arguments), decision, to_client);
    return true;
  }
  // Reached when no question can be asked: a notification, a client that declared no form
  // elicitation, or a verdict no user may approve.
  settle_call(id, request, tool, decision, to_server, to_client);
  return true;
}

void Gateway::settle_call(const boost::json::value* id, std::string_view request,
                          const std::string& tool, const Decision& decision, std::string& to_server,
                          std::string& to_client) {
  // An allowed call is remembered by serialized id so the server's response can be recorded as its
  // result; an allowed notification is forwarded with nothing to wait for.
  if (decision.allowed()) {
    if (id) pending_[boost::json::serialize(*id)] = Pending{true, tool, decision.event_id};
    append_line(to_server, request);
    return;
  }
  // A refused notification has nobody to answer.
  if (id) append_line(to_client, refusal_response(*id, decision));
}

void Gateway::note_initialize(const boost::json::object& request) {
  client_asks_user_ = declares_form_elicitation(request);
  approver_ = approver_name(request);
}

void Gateway::ask_user(const boost::json::value& id, std::string request, std::string tool,
                       std::string arguments, const Decision& decision, std::string& to_client) {
  // Question ids are the random prefix plus a counter, so each is unique within the connection.
  const std::string key = request_prefix_ + std::to_string(next_request_++);
  boost::json::object approve{{"type", "boolean"},
                              {"title", "Approve"},
                              {"description", "Run this call once"},
                              {"default", false}};
  boost::json::object schema{{"type", "object"},
                             {"properties", boost::json::object{{"approve", approve}}},
                             {"required", boost::json::array{"approve"}}};
  boost::json::object params{{"message", approval_question(tool, arguments, decision)},
                             {"requestedSchema", schema}};
  boost::json::object ask{
      {"jsonrpc", "2.0"}, {"id", key}, {"method", "elicitation/create"}, {"params", params}};
  append_line(to_client, boost::json::serialize(ask));
  // Indexed by the client's call id so a cancellation can find its questions; lookups take the
  // whole equal_range under that id.
  held_by_call_.emplace(boost::json::serialize(id), key);
  held_.emplace(key,
                HeldCall{id, std::move(request), std::move(tool), std::move(arguments), decision});
}

void Gateway::user_answered(std::map<std::string, HeldCall>::iterator it,
                            const boost::json::object& response, std::string& to_server,
                            std::string& to_client) {
  // The held call is moved out and both indexes cleared before settling, so a second answer with
  // the same id finds nothing and is dropped.
  HeldCall held = std::move(it->second);
  auto [first, last] = held_by_call_.equal_range(boost::json::serialize(held.client_id));
  for (auto at = first; at != last; ++at)
    if (at->second == it->first) {
      held_by_call_.erase(at);
      break;
    }
  held_.erase(it);

  // An approving answer the session does not record as an approval ends like a refusal: the
  // original verdict is sent back.
  if (approves(response) && session_.approve(held.decision.event_id, approver_)) {
    // Proposed again, the same call is judged under the approval just recorded: allowed,
    // unless a rule no approval of this level lifts fires now.
    Decision again = session_.propose(held.tool, held.arguments);
    log_decision(held.tool, again);
    // The new verdict settles the call: forwarded and remembered if allowed, otherwise refused
    // with the new reason.
    settle_call(&held.client_id, held.request, held.tool, again, to_server, to_client);
    return;
  }
  // Declined, cancelled, not approved, or an error: the refusal the call met.
  append_line(to_client, refusal_response(held.client_id, held.decision));
}

void Gateway::withdraw_cancelled(const boost::json::object& notification, std::string& to_client) {
  const boost::json::value* params = notification.if_contains("params");
  if (!params || !params->is_object()) return;
  const boost::json::value* request_id = params->get_object().if_contains("requestId");
  if (!request_id) return;
  // Each question held for the cancelled call is withdrawn from the client by a cancellation of
  // its question id and removed from held_; the index range goes after the loop.
  auto [first, last] = held_by_call_.equal_range(boost::json::serialize(*request_id));
  for (auto at = first; at != last; ++at) {
    boost::json::object cancel{
        {"jsonrpc", "2.0"},
        {"method", "notifications/cancelled"},
        {"params", boost::json::object{{"requestId", at->second},
                                       {"reason", "the call it asked about was cancelled"}}}};
    append_line(to_client, boost::json::serialize(cancel));
    held_.erase(at->second);
  }
  held_by_call_.erase(first, last);
}

void Gateway::from_server(std::string_view line, std::string& to_client) {
  std::optional<boost::json::value> message = parse_message(line);
  if (!message) {
    ++malformed_;
    append_line(to_client, line);
    return;
  }
  // A batch is split only if it holds a response to a remembered id; each member is then recorded
  // and sent on its own line.
  if (message->is_array() && guarded_from_server(*message)) {
    for (const boost::json::value& member : message->get_array()) {
      server_message(member);
      append_line(to_client, boost::json::serialize(member));
    }
    return;
  }
  // A single response is recorded but still forwarded as the original line.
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
  // The entry is copied and erased first, so a second response with the same id is neither
  // recorded nor registered again.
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
      // destructiveHint is checked last, so a tool with both hints counts as High; openWorldHint
      // marks its output as external.
      if (hint("readOnlyHint")) risk = RiskLevel::Low;
      if (hint("destructiveHint")) risk = RiskLevel::High;
      output_external = hint("openWorldHint");
    }
    // ...unless the operator declared otherwise.
    std::optional<std::string> category;
    // Declarations override field by field: a declared risk or output flag replaces the hint, and
    // a category comes only from a declaration.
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
    // Printed at most once per gateway, only without a tools file, with at least one listed tool
    // and a notice stream set.
    noticed_ = true;
    const std::string count = std::to_string(listed) + (listed == 1 ? " tool" : " tools");
    // The wording depends on whether any listed tool had a non-empty annotations object.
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
  // Status is 0 only for a result object not marked isError; an error response or a missing result
  // records 1, with the error serialized as the output.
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
  // Only output of tools flagged external is ingested as external content; tools_ holds declared
  // and listed tools, so an unknown tool's output is not.
  if (auto tool = tools_.find(call.tool); tool != tools_.end() && tool->second.output_external)
    session_.ingest_external(call.tool, output);
}

// Nothing is logged without a log; each decision becomes one JSON line stamped with milliseconds
// since the epoch.
void Gateway::log_decision(std::string_view tool, const Decision& decision) {
  if (!log_) return;
  const Verdict& verdict = decision.verdict;
  // rule_id is written as null unless the verdict names one, and approval_event_id appears only
  // for a decision made under an approval.
  boost::json::object entry{
      {"time_ms", now_ms()},      {"tool", tool},       {"outcome", outcome_name(verdict.outcome)},
      {"reason", verdict.reason}, {"rule_id", nullptr}, {"event_id", decision.event_id}};
  if (verdict.rule_id) entry["rule_id"] = *verdict.rule_id;
  if (decision.approval_event) entry["approval_event_id"] = *decision.approval_event;
  log_->write_line(boost::json::serialize(entry));
}

}  // namespace mobrel::cli
