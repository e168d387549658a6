// Reading journals and exports back: their lines, entries and chain digests.

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "graph/journal_lines.h"
#include "mobrel/graph/graph_writer.h"
#include "mobrel/graph/journal.h"
#include "mobrel/vocabulary.h"
#include "util/hex.h"

namespace mobrel {
namespace {

using journal_lines::kSignatureBytes;
using journal_lines::kSignatureKey;
using journal_lines::kSignatureTail;

// Reads an entry's members; the first fault wins.
class EntryReader {
 public:
  // Each take counts a member as used, present or not, so finish can detect members nobody asked
  // for; only the first fault is kept.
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
    // The comma expression records the fault and still returns a value, so reading goes on and
    // finish reports the first fault.
    if (!value->is_string()) return fail(name, "a string"), std::string();
    return std::string(value->get_string());
  }
  std::optional<std::string> text_or_null(std::string_view name) {
    const boost::json::value* value = take(name);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) return fail(name, "a string or null"), std::nullopt;
    return std::string(value->get_string());
  }
  // boost::json may hold a non-negative integer as either int64 or uint64, so both are accepted;
  // negatives and other types fail.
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
  // Like optional_id: an absent member is not counted, which is how an unsigned checkpoint passes
  // finish.
  std::optional<std::string> optional_text(std::string_view name) {
    if (!object_.contains(name)) return std::nullopt;
    return text(name);
  }
  // A non-null value must be a string that read_hex turns into a digest.
  std::optional<Digest> digest_or_null(std::string_view name) {
    const boost::json::value* value = take(name);
    if (!value || value->is_null()) return std::nullopt;
    Digest digest{};
    if (!value->is_string() || !read_hex(std::string_view(value->get_string()), digest))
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
    // Example: an unsigned checkpoint takes closing, events and integrity, so used_ is 3 and the
    // object must have exactly 5 members.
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

// The entry member decides which members are read, and finish then requires exactly those plus
// entry and chain. chain is only counted here; parse_lines checks it.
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
    // An unknown risk is reported only when the members read cleanly, so a fault in the members
    // takes precedence over the risk name.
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
    // events goes through the id reader and takes the same non-negative integer forms.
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

// The header must be followed by a line feed, so text holding just the header, or part of it, is
// not taken for a journal.
bool is_journal_text(std::string_view text) {
  return text.starts_with(kJournalHeader) && text.size() > kJournalHeader.size() &&
         text[kJournalHeader.size()] == '\n';
}

namespace {

// The lines of a journal (after its header) or an export (from its first line).
std::variant<JournalContents, JournalFault> parse_lines(std::string_view text, bool journal) {
  // Walks the text line by line and recomputes the chain digest. Graph lines advance it over the
  // whole line; entry lines advance it over the text before their chain member and compare the
  // result with that member, recording mismatched line numbers in broken_chain rather than
  // failing. complete_bytes ends at the last line with a line feed, which is where Journal::resume
  // truncates.
  JournalContents out;
  std::size_t number = 0;
  std::size_t start = 0;
  // A journal's chain is set from journal_chain_start once its header line is seen.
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
    // A line with an entry member is an entry; any other line must parse as a graph line.
    if (document.get_object().contains("entry")) {
      auto entry = read_entry(document.get_object());
      if (auto* error = std::get_if<std::string>(&entry)) return JournalFault{number, *error};
      read.entry = std::move(std::get<JournalEntry>(entry));
      // An export may hold only graph lines and decision entries.
      if (!journal && read.entry.kind != "decision")
        return JournalFault{number, "an export holds no \"" + read.entry.kind + "\" entries"};
      // The chain member ends the line; the digest covers the text before it.
      const boost::json::value* stored = document.get_object().if_contains("chain");
      const std::optional<std::string_view> chained = chained_text(line);
      if (!stored || !stored->is_string() || !chained)
        return JournalFault{number, "the chain digest does not end the line"};
      const std::string_view body = *chained;
      if (read.entry.kind == "checkpoint") {
        // A signature comes last before the chain; it signs the chain digest of the text
        // before it.
        std::string_view before_signature = body;
        if (read.entry.signature) {
          // kSignatureTail covers the key, 128 hex digits and the closing quote, so the text
          // before the signature is body minus that tail.
          if (body.size() < kSignatureTail ||
              body.substr(body.size() - kSignatureTail, kSignatureKey.size()) != kSignatureKey ||
              !body.ends_with('"') || read.entry.signature->size() != 2 * kSignatureBytes)
            return JournalFault{number, "the signature does not come last before the chain"};
          before_signature = body.substr(0, body.size() - kSignatureTail);
        }
        // The chain advanced over the text before the signature, the same digest add_checkpoint
        // signs.
        read.entry.signed_digest = advance_chain(chain, before_signature);
        // A checkpoint resets the count of events since the last one, whether or not its chain
        // digest matches.
        out.events_since_checkpoint = 0;
      }
      chain = advance_chain(chain, body);
      // A mismatch is recorded, and the recomputed digest, not the stored one, is carried on to
      // the next line.
      if (stored->get_string() != digest_hex(chain)) out.broken_chain.push_back(number);
    } else {
      auto event = parse_graph_line(line, *out.texts);
      if (auto* error = std::get_if<std::string>(&event)) return JournalFault{number, *error};
      read.event = std::move(std::get<GraphLine>(event));
      // Graph lines are chained over the line without its line feed, as add_event wrote them; the
      // counts and last integrity digest are what resume carries forward.
      chain = advance_chain(chain, line);
      ++out.events;
      ++out.events_since_checkpoint;
      out.last_integrity = read.event->integrity;
    }
    out.lines.push_back(std::move(read));
    out.complete_bytes = start;
  }
  if (!journal) {
    // An export has no header; its chain runs from export_chain_start.
    out.final_digest = chain;
    return out;
  }
  // A writer that died while it wrote the header leaves a file to start again.
  if (number == 0 || (number == 1 && out.torn_line)) {
    // An empty file, or a first line without a line feed that is a prefix of the header, counts as
    // a journal cut while its header was written; complete_bytes stays 0, so resume writes the
    // header again.
    if (!kJournalHeader.starts_with(text)) return JournalFault{1, "not a session journal"};
    out.final_digest = journal_chain_start();
    return out;
  }
  out.final_digest = chain;
  return out;
}

}  // namespace

std::variant<JournalContents, JournalFault> parse_journal(std::string_view text) {
  return parse_lines(text, true);
}

std::variant<JournalContents, JournalFault> parse_export(std::string_view text) {
  return parse_lines(text, false);
}

}  // namespace mobrel
