// A session's write-ahead journal: the graph format's event lines, written as each event is
// recorded, among lines for every other change a resumed engine needs (tool registrations,
// loaded policy documents, labels) and for each proposed call's decision. docs/journal.md
// describes the file.
//
// Every line that is not an event carries a chain digest over every line before it and its
// own text, so that an edited, removed or moved line is found without changing any event's
// integrity digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mobrel/graph/graph_reader.h"
#include "mobrel/verdict.h"

namespace mobrel {

// When a call's lines count as written: "flush" once write(2) has taken them (they survive
// the process, not the machine), "sync" once fdatasync(2) has put them on disk.
enum class Durability : std::uint8_t { Flush = 0, Sync = 1 };

struct JournalOptions {
  std::string path;
  Durability durability = Durability::Sync;
};

// The first line of every journal.
inline constexpr std::string_view kJournalHeader = R"({"journal":"mobrel","version":1})";

// A line that is not an event. `kind` is one of:
//   "labels"    the own labels event `id` was given when it was recorded (`labels`)
//   "label"     a label set on event `id` later (`labels` holds it alone)
//   "tool"      a tool registered under `text`, with `risk`, `category`, `external_output`
//   "policies"  a policy document loaded, its YAML in `text`
//   "decision"  the judgment of the call recorded as event `id`: `outcome`, `rule_id`, and
//               the reason in `text`
struct JournalEntry {
  std::string kind;
  EventId id = 0;
  std::vector<std::string> labels;
  std::string text;
  std::string risk;
  std::optional<std::string> category;
  bool external_output = false;
  std::string outcome;
  std::optional<std::string> rule_id;
};

// One line of a journal after its header: an event or an entry, with its line number.
struct JournalLine {
  std::size_t line = 0;
  std::optional<GraphLine> event;
  JournalEntry entry;  // when `event` is empty
};

// A journal as read from its file. The events' texts are held by `texts`.
struct JournalContents {
  std::unique_ptr<TextPool> texts = std::make_unique<TextPool>();
  std::vector<JournalLine> lines;
  // Line numbers of entries whose chain digest does not match the lines before them.
  std::vector<std::size_t> broken_chain;
  // The chain digest after the last complete line: it covers the whole file.
  Digest final_digest{};
  // The bytes of complete lines; a last line without its line feed (torn: the writer died
  // while writing it) is not among them and is never read as a line.
  std::size_t complete_bytes = 0;
  // The number of the torn last line, if there was one.
  std::optional<std::size_t> torn_line;
};

// Why a journal cannot be read: the line number (counted from 1) and what is wrong.
struct JournalFault {
  std::size_t line = 0;
  std::string message;
};

// Reads a journal's text: the header, then each line as an event or an entry. A line that is
// neither, or a header that is missing or of another version, is a fault.
std::variant<JournalContents, JournalFault> parse_journal(std::string_view text);

// Whether a file's text starts with a journal's header line.
bool is_journal_text(std::string_view text);

// The journal an engine appends to. Lines are gathered for one call and written together by
// commit(); after any failure to write, the journal is broken for good and commit() fails.
class Journal {
 public:
  // Creates a new journal file (failing if the path exists) and writes its header, or
  // continues an existing one whose first `complete_bytes` bytes are complete lines ending
  // with the chain digest `chain` (a torn line after them is cut off). The file is locked: a
  // second engine cannot write the same journal. Returns the error text on failure.
  static std::variant<std::unique_ptr<Journal>, std::string> create(const JournalOptions& options);
  static std::variant<std::unique_ptr<Journal>, std::string> resume(const JournalOptions& options,
                                                                    std::size_t complete_bytes,
                                                                    const Digest& chain);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Lines of the call under way.
  void add_event(const EventRecord& record, const Digest& integrity);
  void add_labels(EventId id, std::span<const std::string> labels);
  void add_label(EventId id, std::string_view label);
  void add_tool(std::string_view name, std::string_view risk,
                const std::optional<std::string>& category, bool external_output);
  void add_policies(std::string_view yaml);
  void add_decision(EventId id, const Verdict& verdict);

  // Writes the call's lines (and syncs them under Durability::Sync). False if they could
  // not be written, now or at an earlier call; nothing torn remains that a reader would take
  // for a line.
  bool commit();

  bool broken() const { return error_.has_value(); }
  // Why the journal is broken: a text for the host.
  const std::optional<std::string>& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  Journal(int fd, JournalOptions options, std::size_t size, const Digest& chain);
  void add_entry(std::string body);
  void fail(std::string_view what, int error_number);

  int fd_;
  std::string path_;
  Durability durability_;
  std::size_t size_;  // bytes of complete lines in the file
  Digest chain_;
  std::string pending_;
  std::optional<std::string> error_;
};

}  // namespace mobrel
