#include "mobrel/graph/journal.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "blake3.h"
#include "mobrel/graph/graph_writer.h"
#include "mobrel/json/json_writer.h"
#include "mobrel/vocabulary.h"

namespace mobrel {

Digest advance_chain(const Digest& before, std::string_view text) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, before.data(), before.size());
  blake3_hasher_update(&hasher, text.data(), text.size());
  Digest out{};
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

Digest journal_chain_start() { return advance_chain(Digest{}, kJournalHeader); }
Digest export_chain_start() { return advance_chain(Digest{}, {}); }

namespace {

// ,"chain":"<64 hex digits>"} ends every entry.
constexpr std::string_view kChainKey = R"(,"chain":")";
constexpr std::size_t kChainTail = kChainKey.size() + 64 + 2;

// ,"signature":"<128 hex digits>" comes last before the chain in a signed checkpoint.
constexpr std::string_view kSignatureKey = R"(,"signature":")";
constexpr std::size_t kSignatureTail = kSignatureKey.size() + 2 * crypto_sign_BYTES + 1;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Lower-case hex digits into exactly out.size() bytes.
bool from_hex(std::string_view hex, std::span<std::uint8_t> out) {
  if (hex.size() != 2 * out.size()) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = hex_value(hex[2 * i]);
    const int low = hex_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (std::uint8_t byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
  return out;
}

// The 64 hex digits of a key file, with at most a line feed after them.
std::variant<std::array<std::uint8_t, 32>, std::string> read_key_file(const std::string& path,
                                                                      std::string_view what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read the " + std::string(what) + " " + path + ": " + std::strerror(errno);
  std::string text(66, '\0');  // the digits and a line feed; one byte more is too long
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.ends_with('\n')) text.pop_back();
  std::array<std::uint8_t, 32> bytes{};
  const bool read = from_hex(text, bytes);
  sodium_memzero(text.data(), text.size());
  if (!read)
    return "the " + std::string(what) + " " + path +
           " does not hold 64 lower-case hex digits (the key's 32 bytes)";
  return bytes;
}

std::string errno_text(int error_number) { return std::strerror(error_number); }

// Reads an entry's members; the first fault wins.
class EntryReader {
 public:
  explicit EntryReader(const boost::json::object& object) : object_(object) {}

  const boost::json::value* take(std::string_view name) {
    ++used_;
    const boost::json::value* value = object_.if_contains(name);
    if (!value && error_.empty()) error_ = "missing member \"" + std::string(name) + "\"";
    return value;
  }
  std::string text(std::string_view name) {
    const boost::json::value* value = take(name);
    if (!value) return {};
    if (!value->is_string()) return fail(name, "a string"), std::string();
    return std::string(value->get_string());
  }
  std::optional<std::string> text_or_null(std::string_view name) {
    const boost::json::value* value = take(name);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) return fail(name, "a string or null"), std::nullopt;
    return std::string(value->get_string());
  }
  EventId id(std::string_view name) {
    const boost::json::value* value = take(name);
    if (!value) return 0;
    if (value->is_uint64()) return value->get_uint64();
    if (value->is_int64() && value->get_int64() >= 0)
      return static_cast<EventId>(value->get_int64());
    return fail(name, "an event id"), 0;
  }
  // A member that may be absent; it counts among the members read only when present.
  std::optional<EventId> optional_id(std::string_view name) {
    if (!object_.contains(name)) return std::nullopt;
    return id(name);
  }
  std::optional<std::string> optional_text(std::string_view name) {
    if (!object_.contains(name)) return std::nullopt;
    return text(name);
  }
  std::optional<Digest> digest_or_null(std::string_view name) {
    const boost::json::value* value = take(name);
    if (!value || value->is_null()) return std::nullopt;
    Digest digest{};
    if (!value->is_string() || !from_hex(std::string_view(value->get_string()), digest))
      return fail(name, "64 lower-case hex digits or null"), std::nullopt;
    return digest;
  }
  bool boolean(std::string_view name) {
    const boost::json::value* value = take(name);
    if (!value) return false;
    if (!value->is_bool()) return fail(name, "true or false"), false;
    return value->get_bool();
  }
  std::vector<std::string> texts(std::string_view name) {
    std::vector<std::string> out;
    const boost::json::value* value = take(name);
    if (!value) return out;
    if (!value->is_array()) return fail(name, "an array of strings"), out;
    for (const boost::json::value& item : value->get_array()) {
      if (!item.is_string()) return fail(name, "an array of strings"), out;
      out.emplace_back(item.get_string());
    }
    return out;
  }
  // The members read and "entry" and "chain" must be all there are.
  std::string finish() {
    if (error_.empty() && object_.size() != used_ + 2) error_ = "unexpected members";
    return error_;
  }

 private:
  void fail(std::string_view name, std::string_view expected) {
    if (error_.empty())
      error_ = "member \"" + std::string(name) + "\" is not " + std::string(expected);
  }

  const boost::json::object& object_;
  std::size_t used_ = 0;
  std::string error_;
};

std::variant<JournalEntry, std::string> read_entry(const boost::json::object& object) {
  JournalEntry entry;
  const boost::json::value* kind = object.if_contains("entry");
  if (!kind || !kind->is_string()) return std::string("member \"entry\" is not a string");
  entry.kind = std::string(kind->get_string());
  EntryReader fields(object);
  if (entry.kind == "labels") {
    entry.id = fields.id("id");
    entry.labels = fields.texts("labels");
  } else if (entry.kind == "label") {
    entry.id = fields.id("id");
    entry.labels.push_back(fields.text("label"));
  } else if (entry.kind == "tool") {
    entry.text = fields.text("name");
    entry.risk = fields.text("risk");
    entry.category = fields.text_or_null("category");
    entry.external_output = fields.boolean("external_output");
    if (!risk_named(entry.risk) && fields.finish().empty())
      return "unknown risk \"" + entry.risk + "\"";
  } else if (entry.kind == "policies") {
    entry.text = fields.text("yaml");
  } else if (entry.kind == "decision") {
    entry.id = fields.id("id");
    entry.outcome = fields.text("outcome");
    entry.rule_id = fields.text_or_null("rule_id");
    entry.text = fields.text("reason");
    entry.approval = fields.optional_id("approval");
    if (!outcome_named(entry.outcome) && fields.finish().empty())
      return "unknown outcome \"" + entry.outcome + "\"";
  } else if (entry.kind == "checkpoint") {
    entry.closing = fields.boolean("closing");
    entry.events = fields.id("events");
    entry.integrity = fields.digest_or_null("integrity");
    entry.signature = fields.optional_text("signature");
  } else {
    return "unknown entry \"" + entry.kind + "\"";
  }
  std::string error = fields.finish();
  if (!error.empty()) return error;
  return entry;
}

}  // namespace

bool is_journal_text(std::string_view text) {
  return text.starts_with(kJournalHeader) && text.size() > kJournalHeader.size() &&
         text[kJournalHeader.size()] == '\n';
}

namespace {

// The lines of a journal (after its header) or an export (from its first line).
std::variant<JournalContents, JournalFault> parse_lines(std::string_view text, bool journal) {
  JournalContents out;
  std::size_t number = 0;
  std::size_t start = 0;
  Digest chain = journal ? Digest{} : export_chain_start();
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    ++number;
    if (end == std::string_view::npos) {
      out.torn_line = number;  // never read: the writer died before its line feed
      break;
    }
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (journal && number == 1) {
      if (line != kJournalHeader)
        return JournalFault{
            1, "not a session journal of version 1 (expected " + std::string(kJournalHeader) + ")"};
      chain = journal_chain_start();
      out.complete_bytes = start;
      continue;
    }
    boost::system::error_code ec;
    boost::json::value document = boost::json::parse(line, ec);
    if (ec) return JournalFault{number, "not JSON (" + ec.message() + ")"};
    if (!document.is_object()) return JournalFault{number, "not a JSON object"};
    JournalLine read;
    read.line = number;
    if (document.get_object().contains("entry")) {
      auto entry = read_entry(document.get_object());
      if (auto* error = std::get_if<std::string>(&entry)) return JournalFault{number, *error};
      read.entry = std::move(std::get<JournalEntry>(entry));
      if (!journal && read.entry.kind != "decision")
        return JournalFault{number, "an export holds no \"" + read.entry.kind + "\" entries"};
      // The chain member ends the line; the digest covers the text before it.
      const boost::json::value* stored = document.get_object().if_contains("chain");
      if (!stored || !stored->is_string() || line.size() < kChainTail ||
          line.substr(line.size() - kChainTail, kChainKey.size()) != kChainKey ||
          !line.ends_with("\"}"))
        return JournalFault{number, "the chain digest does not end the line"};
      const std::string_view body = line.substr(0, line.size() - kChainTail);
      if (read.entry.kind == "checkpoint") {
        // A signature comes last before the chain; it signs the chain digest of the text
        // before it.
        std::string_view before_signature = body;
        if (read.entry.signature) {
          if (body.size() < kSignatureTail ||
              body.substr(body.size() - kSignatureTail, kSignatureKey.size()) != kSignatureKey ||
              !body.ends_with('"') || read.entry.signature->size() != 2 * crypto_sign_BYTES)
            return JournalFault{number, "the signature does not come last before the chain"};
          before_signature = body.substr(0, body.size() - kSignatureTail);
        }
        read.entry.signed_digest = advance_chain(chain, before_signature);
        out.events_since_checkpoint = 0;
      }
      chain = advance_chain(chain, body);
      if (stored->get_string() != digest_hex(chain)) out.broken_chain.push_back(number);
    } else {
      auto event = parse_graph_line(line, *out.texts);
      if (auto* error = std::get_if<std::string>(&event)) return JournalFault{number, *error};
      read.event = std::move(std::get<GraphLine>(event));
      chain = advance_chain(chain, line);
      ++out.events;
      ++out.events_since_checkpoint;
      out.last_integrity = read.event->integrity;
    }
    out.lines.push_back(std::move(read));
    out.complete_bytes = start;
  }
  if (!journal) {
    out.final_digest = chain;
    return out;
  }
  // A writer that died while it wrote the header leaves a file to start again.
  if (number == 0 || (number == 1 && out.torn_line)) {
    if (!kJournalHeader.starts_with(text)) return JournalFault{1, "not a session journal"};
    out.final_digest = journal_chain_start();
    return out;
  }
  out.final_digest = chain;
  return out;
}

// A decision entry's text without its chain member.
std::string decision_body(EventId id, const Verdict& verdict, std::optional<EventId> approval) {
  json::JsonWriter writer;
  writer.begin_object();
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
  chain = advance_chain(chain, body);
  out += body;
  out += kChainKey;
  out += digest_hex(chain);
  out += "\"}\n";
}

}  // namespace

std::variant<JournalContents, JournalFault> parse_journal(std::string_view text) {
  return parse_lines(text, true);
}

std::variant<JournalContents, JournalFault> parse_export(std::string_view text) {
  return parse_lines(text, false);
}

void write_graph_with_decisions(const EventStore& store,
                                std::span<const RecordedDecision> decisions, std::ostream& out) {
  Digest chain = export_chain_start();
  std::string line;
  auto next = decisions.begin();
  for (EventId id = 0; id < store.size(); ++id) {
    line.clear();
    append_graph_line(line, *store.find(id), *store.integrity(id));
    chain = advance_chain(chain, line);
    line.push_back('\n');
    while (next != decisions.end() && next->id < id) ++next;
    if (next != decisions.end() && next->id == id) {
      append_entry(line, chain, decision_body(id, next->verdict, next->approval));
      ++next;
    }
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
}

bool checkpoint_signed_by(const JournalEntry& checkpoint, const PublicKey& key) {
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  if (!checkpoint.signature || !from_hex(*checkpoint.signature, signature)) return false;
  return crypto_sign_verify_detached(signature.data(), checkpoint.signed_digest.data(),
                                     checkpoint.signed_digest.size(), key.data()) == 0;
}

std::variant<SigningKey, std::string> read_signing_key(const std::string& path) {
  auto seed = read_key_file(path, "signing key");
  if (auto* error = std::get_if<std::string>(&seed)) return *error;
  SigningKey key{};
  PublicKey public_key{};
  if (sodium_init() < 0) return std::string("the signing library cannot start");
  crypto_sign_seed_keypair(public_key.data(), key.data(),
                           std::get<std::array<std::uint8_t, 32>>(seed).data());
  sodium_memzero(std::get<std::array<std::uint8_t, 32>>(seed).data(), 32);
  return key;
}

std::variant<PublicKey, std::string> read_public_key(const std::string& path) {
  auto bytes = read_key_file(path, "public key");
  if (auto* error = std::get_if<std::string>(&bytes)) return *error;
  return std::get<std::array<std::uint8_t, 32>>(bytes);
}

PublicKey public_key_of(const SigningKey& key) {
  PublicKey out{};
  crypto_sign_ed25519_sk_to_pk(out.data(), key.data());
  return out;
}

SigningKey new_signing_key() {
  if (sodium_init() < 0) std::abort();
  SigningKey key{};
  PublicKey public_key{};
  crypto_sign_keypair(public_key.data(), key.data());
  return key;
}

std::string signing_key_text(const SigningKey& key) {
  std::array<std::uint8_t, 32> seed{};
  crypto_sign_ed25519_sk_to_seed(seed.data(), key.data());
  std::string text = to_hex(seed) + "\n";
  sodium_memzero(seed.data(), seed.size());
  return text;
}

std::string public_key_text(const PublicKey& key) { return to_hex(key) + "\n"; }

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
      pending_.clear();
      add_checkpoint(true);
      commit();
    } catch (...) {  // out of memory: the journal ends as after a crash
    }
  }
  if (key_) sodium_memzero(key_->data(), key_->size());
  ::close(fd_);
}

namespace {

// Opens the file for appending and takes its lock; the error text on failure.
std::variant<int, std::string> open_locked(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | flags, 0600);
  if (fd < 0) return "cannot open the session journal " + path + ": " + errno_text(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return "cannot lock the session journal " + path + ": " +
           (error == EWOULDBLOCK ? std::string("another engine writes it") : errno_text(error));
  }
  return fd;
}

// Makes a new file's name durable: the directory that holds it is synced.
void sync_directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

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
  if (complete_bytes == 0) {  // not even the header was complete
    journal->pending_.append(kJournalHeader).push_back('\n');
    if (!journal->commit()) return *journal->error();
  }
  return journal;
}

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
    body += to_hex(signature);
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

void Journal::fail(std::string_view what, int error_number) {
  error_ = "the session journal cannot be written (" + std::string(what) + " " + path_ + ": " +
           errno_text(error_number) + "); the engine accepts no further calls";
}

bool Journal::commit() {
  if (error_) {
    pending_.clear();
    return false;
  }
  if (pending_.empty()) return true;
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
  size_ += written;
  pending_.clear();
  if (durability_ == Durability::Sync && ::fdatasync(fd_) != 0) {
    fail("fdatasync", errno);
    return false;
  }
  return true;
}

}  // namespace mobrel
