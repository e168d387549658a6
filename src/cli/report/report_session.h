// A recorded session as the report shows it: the events of an exported event graph or of a
// session journal, the entries beside them (decisions, labels, tool registrations, traced
// arguments), and whether every integrity digest verifies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mobrel/graph/graph_reader.h"

namespace mobrel::cli {

struct ReportDecision {
  EventId id = 0;
  std::size_t line = 0;  // where it stands in the file: what came before it could count
  std::string outcome;   // "allow", "deny" or "escalate"
  std::optional<std::string> rule_id;
  std::string reason;
  std::optional<EventId> approval;  // the approval that let the call through, if one did
};

struct ReportLabel {
  EventId id = 0;
  std::string label;
  bool own = false;      // given when the event was recorded (true) or set on it later
  std::size_t line = 0;  // where it stands in the file
};

struct ReportTool {
  std::string name;
  std::string risk;
  std::optional<std::string> category;
  bool external_output = false;
};

// An argument of a judged call found in earlier content.
struct ReportArgument {
  EventId call = 0;
  std::string path;
  std::string piece;
  EventId source = 0;
  std::string label;
};

// A person's approval of an escalated call.
struct ReportApproval {
  EventId event = 0;  // the approval's own event
  EventId call = 0;   // the call it approves
};

struct ReportIntegrity {
  std::size_t records = 0;
  std::vector<std::string> problems;     // "id N: ..." and "line N: ..." texts; empty: verified
  std::optional<std::size_t> torn_line;  // a journal's last line without its line feed
};

struct ReportSession {
  bool journal = false;  // a journal (header line, chained entries) or an export
  std::unique_ptr<TextPool> texts = std::make_unique<TextPool>();
  std::vector<GraphLine> events;  // in file order
  std::vector<ReportDecision> decisions;
  std::vector<ReportLabel> labels;
  std::vector<ReportTool> tools;
  std::vector<ReportArgument> arguments;
  std::vector<ReportApproval> approvals;  // in file order
  bool has_arguments = false;             // the input carried traced arguments at all
  std::size_t other_entries = 0;          // entries of kinds the report does not show
  ReportIntegrity integrity;
};

// Why the input cannot be read: the line (from 1) and what is wrong with it.
struct ReportFault {
  std::size_t line = 0;
  std::string message;
};

// Called with (lines read, lines in total) while reading, and (records checked, records in
// total) while verifying, every 10,000 lines.
using ReportProgress = std::function<void(std::string_view stage, std::size_t, std::size_t)>;

// Reads an export (event lines, optionally with entry lines) or a journal (its header first);
// any line with an "entry" member is an entry, and entries of unknown kinds are counted and
// skipped. Every event is verified with its inputs; a journal's chain digests are checked.
// Approvals are the content events on the channel "approval" whose content digest is that of
// the text an approval of an earlier call in the file holds ({"approves":N}).
// `annotations` holds further entry lines that the file does not (e.g. traced arguments a
// replay found): they are read after it, without chain digests; their line numbers continue
// the file's.
std::variant<ReportSession, ReportFault> read_report_session(std::string_view text,
                                                             const ReportProgress& progress = {},
                                                             std::string_view annotations = {});

}  // namespace mobrel::cli
