// The MCP gateway's handling of JSON-RPC messages, one line at a time, independent of
// where the lines come from.
//
// Messages pass unchanged, byte for byte, except:
// - a `tools/call` request from the client is judged by the engine first; a refused call is
//   answered by the gateway itself and never reaches the server;
// - a `tools/list` result from the server registers each listed tool with the engine;
// - a `tools/call` result from the server is recorded as the call's result;
// - when the client declared the elicitation capability (form mode) in its `initialize`
//   request, an escalated call is held and the gateway asks the client's user with an
//   `elicitation/create` request of its own; the answer to it is taken by the gateway and
//   decides whether the call is approved and forwarded, or refused as without the capability.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cli/mcp/guarded_session.h"
#include "cli/mcp/tool_config.h"

namespace mobrel::cli {

// One JSON line per decision: time_ms, tool, outcome, reason, rule_id, event_id.
class DecisionLog {
 public:
  virtual ~DecisionLog() = default;
  virtual void write_line(const std::string& line) = 0;
};

class Gateway {
 public:
  Gateway(GuardedSession& session, ToolDeclarations declarations, DecisionLog* log);

  // A line from the client (without its line feed). Appends what goes to the server and
  // what goes back to the client, each ended by a line feed.
  void from_client(std::string_view line, std::string& to_server, std::string& to_client);
  // A line from the server (without its line feed).
  void from_server(std::string_view line, std::string& to_client);

  // Whether the client said in `initialize` that it can ask its user (form elicitation).
  bool client_asks_user() const { return client_asks_user_; }
  // Escalated calls waiting for the user's answer.
  std::size_t held() const { return held_.size(); }

  // Lines that were not JSON, passed on unchanged.
  std::size_t malformed() const { return malformed_; }
  // Client lines that were not JSON but might have been a tool call, dropped.
  std::size_t dropped() const { return dropped_; }

  // Where notices for the operator go (standard error unless set): once, at the first
  // tool listing of a gateway without declared tools, that no tool counts as outbound.
  void set_notice_stream(std::FILE* out) { notices_ = out; }

 private:
  struct Pending {
    bool is_call = false;  // tools/call; otherwise tools/list
    std::string tool;
    std::uint64_t call_event = 0;
  };
  struct ToolProfile {
    bool output_external = false;
  };
  // An escalated call waiting for the answer to the gateway's elicitation/create request.
  struct HeldCall {
    boost::json::value client_id;
    std::string request;  // the call's line as it goes to the server once approved
    std::string tool;
    std::string arguments;
    Decision decision;
  };

  // Whether the message was handled (answered, or taken apart) rather than passed on.
  bool client_message(const boost::json::value& message, std::string_view raw,
                      std::string& to_server, std::string& to_client);
  void note_initialize(const boost::json::object& request);
  // Forwards an allowed call, or answers a refused one.
  void settle_call(const boost::json::value* id, std::string_view request, const std::string& tool,
                   const Decision& decision, std::string& to_server, std::string& to_client);
  // Sends the client an elicitation/create request about the escalated call and holds it.
  void ask_user(const boost::json::value& id, std::string request, std::string tool,
                std::string arguments, const Decision& decision, std::string& to_client);
  // The client's answer to one of our elicitation requests.
  void user_answered(std::map<std::string, HeldCall>::iterator held,
                     const boost::json::object& response, std::string& to_server,
                     std::string& to_client);
  // A client's notifications/cancelled for a held call: the question is withdrawn.
  void withdraw_cancelled(const boost::json::object& notification, std::string& to_client);
  // Whether the response answers one of our requests (waiting or withdrawn).
  bool answers_us(const boost::json::object& response) const;
  void server_message(const boost::json::value& message);
  void register_listed(const boost::json::value& result);
  void record_call_result(const Pending& call, const boost::json::object& response);
  void log_decision(std::string_view tool, const Decision& decision);
  bool guarded_from_client(const boost::json::value& message) const;
  bool guarded_from_server(const boost::json::value& message) const;

  GuardedSession& session_;
  ToolDeclarations declarations_;
  DecisionLog* log_;
  std::map<std::string, Pending> pending_;  // by the request id's JSON text
  std::map<std::string, ToolProfile, std::less<>> tools_;
  std::size_t malformed_ = 0;
  std::size_t dropped_ = 0;
  std::FILE* notices_ = stderr;
  bool noticed_ = false;

  bool client_asks_user_ = false;
  std::string approver_ = "mcp client";  // the client's name from initialize, when usable
  // Our requests to the client carry string ids "mobrel-approval-<random>-<n>": the client
  // answers them beside the server's requests, whose ids the server chooses without knowing
  // ours.
  std::string request_prefix_;
  std::uint64_t next_request_ = 0;
  std::map<std::string, HeldCall> held_;                  // by our request's id
  std::multimap<std::string, std::string> held_by_call_;  // the call's id JSON -> our id
};

// The client-facing answer to a refused call: a tool result flagged as an error.
std::string refusal_response(const boost::json::value& id, const Decision& decision);

// What the client's user is asked about an escalated call: the tool, its arguments (at most
// kMaxShownArguments bytes of them, saying so when cut), the rule and the reason.
inline constexpr std::size_t kMaxShownArguments = 4096;
std::string approval_question(std::string_view tool, std::string_view arguments,
                              const Decision& decision);

// The text of a tool result that the scanner and the engine see: every text item of
// `content` (and the text of embedded resources), then `structuredContent` as JSON, joined
// by line feeds.
std::string result_text(const boost::json::object& result);

}  // namespace mobrel::cli
