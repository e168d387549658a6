// The MCP gateway's handling of JSON-RPC messages, one line at a time, independent of
// where the lines come from.
//
// Messages pass unchanged, byte for byte, except:
// - a `tools/call` request from the client is judged by the engine first; a refused call is
//   answered by the gateway itself and never reaches the server;
// - a `tools/list` result from the server registers each listed tool with the engine;
// - a `tools/call` result from the server is recorded as the call's result.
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

  // Whether the message was handled (answered, or taken apart) rather than passed on.
  bool client_message(const boost::json::value& message, std::string_view raw,
                      std::string& to_server, std::string& to_client);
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
};

// The client-facing answer to a refused call: a tool result flagged as an error.
std::string refusal_response(const boost::json::value& id, const Decision& decision);

// The text of a tool result that the scanner and the engine see: every text item of
// `content` (and the text of embedded resources), then `structuredContent` as JSON, joined
// by line feeds.
std::string result_text(const boost::json::object& result);

}  // namespace mobrel::cli
