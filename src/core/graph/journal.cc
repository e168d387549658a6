#include "mobrel/graph/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cerrno>
#include <cstring>

#include "blake3.h"
#include "mobrel/graph/graph_writer.h"
#include "mobrel/json/json_writer.h"
#include "mobrel/vocabulary.h"

namespace mobrel {
namespace {

// ,"chain":"<64 hex digits>"} ends every entry.
constexpr std::string_view kChainKey = R"(,"chain":")";
constexpr std::size_t kChainTail = kChainKey.size() + 64 + 2;

Digest chain_step(const Digest& before, std::string_view bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, before.data(), before.size());
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  Digest out{};
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

Digest chain_start() { return chain_step(Digest{}, kJournalHeader); }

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
    if (!outcome_named(entry.outcome) && fields.finish().empty())
      return "unknown outcome \"" + entry.outcome + "\"";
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

std::variant<JournalContents, JournalFault> parse_journal(std::string_view text) {
  JournalContents out;
  std::size_t number = 0;
  std::size_t start = 0;
  Digest chain{};
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    ++number;
    if (end == std::string_view::npos) {
      out.torn_line = number;  // never read: the writer died before its line feed
      break;
    }
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (number == 1) {
      if (line != kJournalHeader)
        return JournalFault{
            1, "not a session journal of version 1 (expected " + std::string(kJournalHeader) + ")"};
      chain = chain_start();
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
      // The chain member ends the line; the digest covers the text before it.
      const boost::json::value* stored = document.get_object().if_contains("chain");
      if (!stored || !stored->is_string() || line.size() < kChainTail ||
          line.substr(line.size() - kChainTail, kChainKey.size()) != kChainKey ||
          !line.ends_with("\"}"))
        return JournalFault{number, "the chain digest does not end the line"};
      chain = chain_step(chain, line.substr(0, line.size() - kChainTail));
      if (stored->get_string() != digest_hex(chain)) out.broken_chain.push_back(number);
    } else {
      auto event = parse_graph_line(line, *out.texts);
      if (auto* error = std::get_if<std::string>(&event)) return JournalFault{number, *error};
      read.event = std::move(std::get<GraphLine>(event));
      chain = chain_step(chain, line);
    }
    out.lines.push_back(std::move(read));
    out.complete_bytes = start;
  }
  // A writer that died while it wrote the header leaves a file to start again.
  if (number == 0 || (number == 1 && out.torn_line)) {
    if (!kJournalHeader.starts_with(text)) return JournalFault{1, "not a session journal"};
    out.final_digest = chain_start();
    return out;
  }
  out.final_digest = chain;
  return out;
}

Journal::Journal(int fd, JournalOptions options, std::size_t size, const Digest& chain)
    : fd_(fd),
      path_(std::move(options.path)),
      durability_(options.durability),
      size_(size),
      chain_(chain) {}

Journal::~Journal() { ::close(fd_); }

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
  auto opened = open_locked(options.path, O_CREAT | O_EXCL);
  if (auto* error = std::get_if<std::string>(&opened)) return *error;
  std::unique_ptr<Journal> journal(new Journal(std::get<int>(opened), options, 0, chain_start()));
  journal->pending_.append(kJournalHeader).push_back('\n');
  if (!journal->commit()) {
    std::string error = *journal->error();
    ::unlink(options.path.c_str());
    return error;
  }
  if (options.durability == Durability::Sync) sync_directory_of(options.path);
  return journal;
}

std::variant<std::unique_ptr<Journal>, std::string> Journal::resume(const JournalOptions& options,
                                                                    std::size_t complete_bytes,
                                                                    const Digest& chain) {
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
  std::unique_ptr<Journal> journal(new Journal(fd, options, complete_bytes, chain));
  if (complete_bytes == 0) {  // not even the header was complete
    journal->pending_.append(kJournalHeader).push_back('\n');
    if (!journal->commit()) return *journal->error();
  }
  return journal;
}

void Journal::add_event(const EventRecord& record, const Digest& integrity) {
  const std::size_t start = pending_.size();
  append_graph_line(pending_, record, integrity);
  chain_ = chain_step(chain_, std::string_view(pending_).substr(start));
  pending_.push_back('\n');
}

void Journal::add_entry(std::string body) {
  body.pop_back();  // the closing brace: the chain member comes last
  chain_ = chain_step(chain_, body);
  pending_ += body;
  pending_ += kChainKey;
  pending_ += digest_hex(chain_);
  pending_ += "\"}\n";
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

void Journal::add_decision(EventId id, const Verdict& verdict) {
  json::JsonWriter writer;
  writer.begin_object().key("entry").string("decision").key("id").unsigned_integer(id);
  writer.key("outcome").string(outcome_name(verdict.outcome));
  writer.key("reason").string(verdict.reason).key("rule_id");
  if (verdict.rule_id)
    writer.string(*verdict.rule_id);
  else
    writer.null();
  add_entry(writer.end_object().take());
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
