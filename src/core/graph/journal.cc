/*
 * Writes the session journal, an append-only file of graph lines and entry lines whose chain
 * digest folds each line's text into the digest of everything before it. The add_ methods append
 * lines to pending_ and advance chain_ as they do; commit writes the whole buffer, first adding a
 * checkpoint once enough events have passed. After a failed write or sync error_ is set, and each
 * later commit drops its buffer. create starts a new locked file with the header, resume reopens
 * one from its parsed contents, and the destructor ends a healthy journal with a closing
 * checkpoint. write_graph_with_decisions builds an export on the same chain rules.
 */
#include "mobrel/graph/journal.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "blake3.h"
#include "graph/journal_lines.h"
#include "mobrel/graph/graph_writer.h"
#include "mobrel/json/json_writer.h"
#include "mobrel/vocabulary.h"
#include "util/hex.h"

namespace mobrel {

// Hashing the previous digest's bytes and then the text makes each digest depend on every line
// chained before it.
Digest advance_chain(const Digest& before, std::string_view text) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, before.data(), before.size());
  blake3_hasher_update(&hasher, text.data(), text.size());
  Digest out{};
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

// The journal's start chains the header text onto a zeroed digest; the export's start chains empty
// text instead.
Digest journal_chain_start() { return advance_chain(Digest{}, kJournalHeader); }
Digest export_chain_start() { return advance_chain(Digest{}, {}); }

// The last kChainTail bytes must be the chain key, 64 characters, a quote and a brace; the hex
// itself is not checked here. The result drops that tail, leaving the text the chain digest
// covers.
std::optional<std::string_view> chained_text(std::string_view entry_line) {
  using journal_lines::kChainKey;
  using journal_lines::kChainTail;
  if (entry_line.size() < kChainTail ||
      entry_line.substr(entry_line.size() - kChainTail, kChainKey.size()) != kChainKey ||
      !entry_line.ends_with("\"}"))
    return std::nullopt;
  return entry_line.substr(0, entry_line.size() - kChainTail);
}

namespace {

using journal_lines::kChainKey;
using journal_lines::kSignatureKey;

std::string errno_text(int error_number) { return std::strerror(error_number); }

// A decision entry's text without its chain member.
std::string decision_body(EventId id, const Verdict& verdict, std::optional<EventId> approval) {
  json::JsonWriter writer;
  writer.begin_object();
  // Members go in name order (approval, entry, id, outcome, reason, rule_id), so approval comes
  // first when present, and rule_id is written as null rather than left out.
  if (approval) writer.key("approval").unsigned_integer(*approval);
  writer.key("entry").string("decision").key("id").unsigned_integer(id);
  writer.key("outcome").string(outcome_name(verdict.outcome));
  writer.key("reason").string(verdict.reason).key("rule_id");
  if (verdict.rule_id)
    writer.string(*verdict.rule_id);
  else
    writer.null();
  return writer.end_object().take();
}

// Appends an entry, its chain member last, advancing the chain.
void append_entry(std::string& out, Digest& chain, std::string body) {
  body.pop_back();  // the closing brace: the chain member comes last
  // body must end in its closing brace. The chain covers the text without it, the same text
  // chained_text recovers from the finished line, so a reader can recompute the digest.
  chain = advance_chain(chain, body);
  out += body;
  out += kChainKey;
  out += digest_hex(chain);
  out += "\"}\n";
}

}  // namespace

// Records go out in id order 0..size-1, each found in the store, chained from export_chain_start.
// decisions must be sorted by id: the cursor only moves forward, a decision for an id already
// passed is skipped, and a second decision for the same id is skipped on the next pass.
void write_graph_with_decisions(const EventStore& store,
                                std::span<const RecordedDecision> decisions, std::ostream& out) {
  Digest chain = export_chain_start();
  std::string line;
  auto next = decisions.begin();
  for (EventId id = 0; id < store.size(); ++id) {
    line.clear();
    append_graph_line(line, *store.find(id), *store.integrity(id));
    // The graph line is chained without its line feed, as the reader chains it.
    chain = advance_chain(chain, line);
    line.push_back('\n');
    while (next != decisions.end() && next->id < id) ++next;
    if (next != decisions.end() && next->id == id) {
      append_entry(line, chain, decision_body(id, next->verdict, next->approval));
      ++next;
    }
    // A record's line and its decision go out in one write.
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
}

// size is the byte length already in the file; commit adds to it and truncates back to it when a
// write fails part way.
Journal::Journal(int fd, JournalOptions options, std::size_t size, const Digest& chain)
    : fd_(fd),
      path_(std::move(options.path)),
      durability_(options.durability),
      size_(size),
      chain_(chain),
      checkpoint_every_(options.checkpoint_every) {}

Journal::~Journal() {
  // A cleanly closed journal ends with a closing checkpoint.
  if (!error_) {
    try {
      // Anything buffered but not committed is dropped, so only the closing checkpoint is written.
      pending_.clear();
      add_checkpoint(true);
      commit();
    } catch (...) {  // out of memory: the journal ends as after a crash
    }
  }
  // The signing key is wiped before the memory is released.
  if (key_) sodium_memzero(key_->data(), key_->size());
  ::close(fd_);
}

namespace {

// Opens the file for appending and takes its lock; the error text on failure.
std::variant<int, std::string> open_locked(const std::string& path, int flags) {
  // O_APPEND sends every write to the end of the file; mode 0600 matters only when flags include
  // O_CREAT. The lock is exclusive and non-blocking, so a second writer fails at once rather than
  // waiting, and it lasts while the descriptor stays open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | flags, 0600);
  if (fd < 0) return "cannot open the session journal " + path + ": " + errno_text(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved before close can change it.
    const int error = errno;
    ::close(fd);
    return "cannot lock the session journal " + path + ": " +
           (error == EWOULDBLOCK ? std::string("another engine writes it") : errno_text(error));
  }
  return fd;
}

// Makes a new file's name durable: the directory that holds it is synced.
void sync_directory_of(const std::string& path) {
  // Example: "logs/s.jsonl" gives "logs", "/s.jsonl" gives "/", and "s.jsonl" gives ".". If the
  // directory cannot be opened, the sync is skipped without an error.
  const std::size_t slash = path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// The key is read before the file is opened, so a bad key leaves no file behind. O_CREAT | O_EXCL
// fails if the path exists, so an existing journal is not overwritten. If the header cannot be
// written, the new file is unlinked and the error returned.
std::variant<std::unique_ptr<Journal>, std::string> Journal::create(const JournalOptions& options) {
  std::optional<SigningKey> key;
  if (!options.signing_key.empty()) {
    auto read = read_signing_key(options.signing_key);
    if (auto* error = std::get_if<std::string>(&read)) return *error;
    key = std::get<SigningKey>(read);
  }
  auto opened = open_locked(options.path, O_CREAT | O_EXCL);
  if (auto* error = std::get_if<std::string>(&opened)) return *error;
  std::unique_ptr<Journal> journal(
      new Journal(std::get<int>(opened), options, 0, journal_chain_start()));
  journal->key_ = key;
  journal->pending_.append(kJournalHeader).push_back('\n');
  if (!journal->commit()) {
    std::string error = *journal->error();
    ::unlink(options.path.c_str());
    return error;
  }
  if (options.durability == Durability::Sync) sync_directory_of(options.path);
  return journal;
}

// Reopens a journal whose text was parsed into contents and carries on from its chain digest,
// event count, last integrity digest and events since the last checkpoint. The next line and the
// next checkpoint therefore continue where the complete part of the file ended.
std::variant<std::unique_ptr<Journal>, std::string> Journal::resume(
    const JournalOptions& options, const JournalContents& contents) {
  const std::size_t complete_bytes = contents.complete_bytes;
  std::optional<SigningKey> key;
  if (!options.signing_key.empty()) {
    auto read = read_signing_key(options.signing_key);
    if (auto* error = std::get_if<std::string>(&read)) return *error;
    key = std::get<SigningKey>(read);
  }
  auto opened = open_locked(options.path, 0);
  if (auto* error = std::get_if<std::string>(&opened)) return *error;
  const int fd = std::get<int>(opened);
  struct stat status {};
  // A file shorter than the bytes that were parsed must have changed after it was read.
  if (::fstat(fd, &status) != 0 || static_cast<std::size_t>(status.st_size) < complete_bytes) {
    ::close(fd);
    return "the session journal " + options.path + " changed while it was read";
  }
  // A torn last line is cut off, so that the next line does not continue it.
  if (static_cast<std::size_t>(status.st_size) != complete_bytes &&
      (::ftruncate(fd, static_cast<off_t>(complete_bytes)) != 0 ||
       (options.durability == Durability::Sync && ::fdatasync(fd) != 0))) {
    const int error = errno;
    ::close(fd);
    return "cannot cut the torn last line of the session journal " + options.path + ": " +
           errno_text(error);
  }
  std::unique_ptr<Journal> journal(new Journal(fd, options, complete_bytes, contents.final_digest));
  journal->key_ = key;
  journal->events_ = contents.events;
  journal->last_integrity_ = contents.last_integrity;
  journal->since_checkpoint_ = contents.events_since_checkpoint;
  // parse_lines returns journal_chain_start as the digest in this case, so the header written
  // again starts the same chain.
  if (complete_bytes == 0) {  // not even the header was complete
    journal->pending_.append(kJournalHeader).push_back('\n');
    if (!journal->commit()) return *journal->error();
  }
  return journal;
}

// The line is chained from its own start in pending_, without its line feed, since pending_ may
// already hold lines that are not yet committed.
void Journal::add_event(const EventRecord& record, const Digest& integrity) {
  const std::size_t start = pending_.size();
  append_graph_line(pending_, record, integrity);
  chain_ = advance_chain(chain_, std::string_view(pending_).substr(start));
  pending_.push_back('\n');
  ++events_;
  ++since_checkpoint_;
  last_integrity_ = integrity;
}

void Journal::add_entry(std::string body) { append_entry(pending_, chain_, std::move(body)); }

// Counts the events so far and records the integrity digest of the last one, or null before any
// event. With a key, the signature member is spliced in before the closing brace; add_entry then
// chains the signed body as a whole. The count since the last checkpoint restarts at zero.
void Journal::add_checkpoint(bool closing) {
  json::JsonWriter writer;
  writer.begin_object().key("closing").boolean(closing).key("entry").string("checkpoint");
  writer.key("events").unsigned_integer(events_).key("integrity");
  if (last_integrity_)
    writer.string(digest_hex(*last_integrity_));
  else
    writer.null();
  std::string body = writer.end_object().take();
  if (key_) {
    // The signature signs the chain digest of the lines before and the text up to it.
    body.pop_back();
    const Digest signed_digest = advance_chain(chain_, body);
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, signed_digest.data(), signed_digest.size(),
                         key_->data());
    body += kSignatureKey;
    body += hex_of(signature);
    body += "\"}";
  }
  add_entry(std::move(body));
  since_checkpoint_ = 0;
}

void Journal::add_labels(EventId id, std::span<const std::string> labels) {
  json::JsonWriter writer;
  writer.begin_object().key("entry").string("labels").key("id").unsigned_integer(id);
  writer.key("labels").begin_array();
  for (const std::string& label : labels) writer.string(label);
  add_entry(writer.end_array().end_object().take());
}

void Journal::add_label(EventId id, std::string_view label) {
  json::JsonWriter writer;
  writer.begin_object().key("entry").string("label").key("id").unsigned_integer(id);
  add_entry(writer.key("label").string(label).end_object().take());
}

void Journal::add_tool(std::string_view name, std::string_view risk,
                       const std::optional<std::string>& category, bool external_output) {
  // The writer takes members in ascending order of their names.
  json::JsonWriter writer;
  writer.begin_object().key("category");
  // category is always written, as null when absent, which the reader's text_or_null accepts.
  if (category)
    writer.string(*category);
  else
    writer.null();
  writer.key("entry").string("tool").key("external_output").boolean(external_output);
  add_entry(writer.key("name").string(name).key("risk").string(risk).end_object().take());
}

void Journal::add_policies(std::string_view yaml) {
  json::JsonWriter writer;
  add_entry(writer.begin_object()
                .key("entry")
                .string("policies")
                .key("yaml")
                .string(yaml)
                .end_object()
                .take());
}

void Journal::add_decision(EventId id, const Verdict& verdict, std::optional<EventId> approval) {
  add_entry(decision_body(id, verdict, approval));
}

// Once error_ is set, commit drops its buffer and fails, and the destructor writes no closing
// checkpoint.
void Journal::fail(std::string_view what, int error_number) {
  error_ = "the session journal cannot be written (" + std::string(what) + " " + path_ + ": " +
           errno_text(error_number) + "); the engine accepts no further calls";
}

// Writes pending_ in full, resuming after short writes and retrying on EINTR. A write that returns
// zero is treated as EIO.
bool Journal::commit() {
  if (error_) {
    pending_.clear();
    return false;
  }
  if (pending_.empty()) return true;
  // A due checkpoint is added before writing, so it goes out in the same write as the events that
  // made it due; checkpoint_every_ of zero turns this off.
  if (checkpoint_every_ != 0 && since_checkpoint_ >= checkpoint_every_) add_checkpoint(false);
  std::size_t written = 0;
  while (written < pending_.size()) {
    const ssize_t n = ::write(fd_, pending_.data() + written, pending_.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      fail("write", error);
      // A line cut short would lack its line feed and be dropped by a reader anyway; it is
      // removed so that the file ends with a complete line.
      if (written > 0 && ::ftruncate(fd_, static_cast<off_t>(size_)) == 0) written = 0;
      pending_.clear();
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  // size_ grows only after the whole batch is written, so it marks the end of the last complete
  // commit, the point a failed write truncates back to.
  size_ += written;
  pending_.clear();
  // With Sync durability every commit that writes ends with fdatasync; if that fails the journal
  // is marked failed, although the bytes are already in the file.
  if (durability_ == Durability::Sync && ::fdatasync(fd_) != 0) {
    fail("fdatasync", errno);
    return false;
  }
  return true;
}

}  // namespace mobrel
