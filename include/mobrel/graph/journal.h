// A session's write-ahead journal: the graph format's event lines, written as each event is
// recorded, among lines for every other change a resumed engine needs (tool registrations,
// loaded policy documents, labels) and for each proposed call's decision. docs/journal.md
// describes the file.
//
// Every line that is not an event carries a chain digest over every line before it and its
// own text, so that an edited, removed or moved line is found without changing any event's
// integrity digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mobrel/graph/event_store.h"
#include "mobrel/graph/graph_reader.h"
#include "mobrel/verdict.h"

namespace mobrel {

// When a call's lines count as written: "flush" once write(2) has taken them (they survive
// the process, not the machine), "sync" once fdatasync(2) has put them on disk.
enum class Durability : std::uint8_t { Flush = 0, Sync = 1 };

// How many events come between two checkpoints, unless the options say otherwise.
inline constexpr std::uint64_t kDefaultCheckpointEvery = 1000;

struct JournalOptions {
  JournalOptions() = default;
  explicit JournalOptions(std::string journal_path, Durability how = Durability::Sync)
      : path(std::move(journal_path)), durability(how) {}

  std::string path;
  Durability durability = Durability::Sync;
  // A checkpoint follows every this many events (0: only the one written when the engine is
  // freed).
  std::uint64_t checkpoint_every = kDefaultCheckpointEvery;
  // The file of the Ed25519 key that signs checkpoints (64 hex digits: the key's 32-byte
  // seed), or empty for unsigned checkpoints.
  std::string signing_key;
};

// An Ed25519 signing key (libsodium's 64 bytes: seed and public key) and a public key.
using SigningKey = std::array<std::uint8_t, 64>;
using PublicKey = std::array<std::uint8_t, 32>;

// Reads a signing key file: 64 hex digits (the seed), optionally followed by a line feed.
std::variant<SigningKey, std::string> read_signing_key(const std::string& path);
// Reads a public key file: 64 hex digits, optionally followed by a line feed.
std::variant<PublicKey, std::string> read_public_key(const std::string& path);
PublicKey public_key_of(const SigningKey& key);
// A new signing key from the system's random source.
SigningKey new_signing_key();
// The seed of a key in the file format read_signing_key reads (with its line feed).
std::string signing_key_text(const SigningKey& key);
std::string public_key_text(const PublicKey& key);

// A proposed call's judgment, as journals and exports record it.
struct RecordedDecision {
  EventId id = 0;
  Verdict verdict;
  std::optional<EventId> approval;  // the approval that allowed the call, if one did
};

// The first line of every journal.
inline constexpr std::string_view kJournalHeader = R"({"journal":"mobrel","version":1})";

// Each line after a journal's header advances a chain digest: BLAKE3 of the digest before it
// followed by the line's text, where an entry's text ends before its ,"chain":"HEX"} tail
// (which stores the digest after it). A journal's chain starts from its header line, an
// export's (which has no header) from the zero digest alone.
Digest advance_chain(const Digest& before, std::string_view text);
Digest journal_chain_start();
Digest export_chain_start();
// An entry's text that its chain digest covers: the line without its ,"chain":"HEX"} tail;
// nothing when the line does not end with such a tail.
std::optional<std::string_view> chained_text(std::string_view entry_line);

// A line that is not an event. `kind` is one of:
//   "labels"    the own labels event `id` was given when it was recorded (`labels`)
//   "label"     a label set on event `id` later (`labels` holds it alone)
//   "tool"      a tool registered under `text`, with `risk`, `category`, `external_output`
//   "policies"  a policy document loaded, its YAML in `text`
//   "decision"  the judgment of the call recorded as event `id`: `outcome`, `rule_id`, the
//               reason in `text`, and the approval that allowed it in `approval`
//   "checkpoint" `events` events come before it, the last with the integrity digest
//               `integrity` (none without events); `closing` when the engine was freed;
//               `signature` (hex) signs `signed_digest`, the chain digest of the lines before
//               it and its own text up to the signature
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
  std::optional<EventId> approval;
  std::uint64_t events = 0;
  std::optional<Digest> integrity;
  bool closing = false;
  std::optional<std::string> signature;
  Digest signed_digest{};
};

// Whether a checkpoint's signature is the key's over its signed digest.
bool checkpoint_signed_by(const JournalEntry& checkpoint, const PublicKey& key);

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
  // The events of the complete lines, the last one's integrity digest, and how many come
  // after the last checkpoint.
  std::uint64_t events = 0;
  std::optional<Digest> last_integrity;
  std::uint64_t events_since_checkpoint = 0;
};

// Why a journal cannot be read: the line number (counted from 1) and what is wrong.
struct JournalFault {
  std::size_t line = 0;
  std::string message;
};

// Reads a journal's text: the header, then each line as an event or an entry. A line that is
// neither, or a header that is missing or of another version, is a fault.
std::variant<JournalContents, JournalFault> parse_journal(std::string_view text);

// Reads an export: the graph format's event lines, each proposed call's followed by its
// decision entry, chained as in a journal whose chain starts from BLAKE3 of 32 zero bytes
// alone (an export has no header line).
std::variant<JournalContents, JournalFault> parse_export(std::string_view text);

// Writes every record of the store, oldest first, each call's followed by its decision
// (`decisions` ascending by id; a call without one gets no decision line).
void write_graph_with_decisions(const EventStore& store,
                                std::span<const RecordedDecision> decisions, std::ostream& out);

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
  // A checkpoint follows every options.checkpoint_every events, and one is written when the
  // journal is destroyed (unless it is broken); they are signed when options.signing_key
  // names a key.
  static std::variant<std::unique_ptr<Journal>, std::string> resume(
      const JournalOptions& options, const JournalContents& contents);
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
  void add_decision(EventId id, const Verdict& verdict,
                    std::optional<EventId> approval = std::nullopt);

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
  void add_checkpoint(bool closing);
  void fail(std::string_view what, int error_number);

  int fd_;
  std::string path_;
  Durability durability_;
  std::size_t size_;  // bytes of complete lines in the file
  Digest chain_;
  std::string pending_;
  std::optional<std::string> error_;
  std::uint64_t checkpoint_every_;
  std::uint64_t events_ = 0;
  std::optional<Digest> last_integrity_;
  std::uint64_t since_checkpoint_ = 0;
  std::optional<SigningKey> key_;
};

}  // namespace mobrel
