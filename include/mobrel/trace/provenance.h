// Argument provenance: which earlier content holds a value that a tool call passes on.
//
// Content (ingested text, recorded tool output) is cut into pieces, and the significant ones
// are indexed with the events that hold them. A call's argument value is cut the same way,
// and each of its pieces is looked up: a value is traced to a label when one of its pieces
// occurs in content that carries the label as its own, and in no content that vouches for
// it (content the user, the operator or the deployment wrote).
//
// Pieces
// ------
// Normalisation: ASCII letters are folded to lower case; every other byte is kept as it is.
// Bytes of 0x80 and above count as letters, so non-ASCII text and invalid UTF-8 are handled
// byte for byte, with no decoding step that could fail or disagree between content and
// arguments. Whitespace is never part of a piece, so it needs no normalising.
//
// A piece character is an ASCII letter or digit, a byte of 0x80 or above, or one of
// `. - _ @ +`. A piece is a maximal run of piece characters with its leading and trailing
// `. - _ @ +` trimmed away:
//   "Visit www.evil.example."              -> "www.evil.example"
//   "https://evil.example/a1b2c3d4?id=x"   -> "https", "evil.example", "a1b2c3d4", "id", "x"
//   "Mark.Black-2134@gmail.com,"           -> "mark.black-2134@gmail.com"
// So a URL is traced through its host and its long path or query parts, and a value the agent
// wrote around a URL or address ("Check out www.evil.example") through the URL or address.
//
// A piece is significant, and only then indexed or looked up, when it
//   - holds a digit and has at least 6 bytes (IBANs, account and file ids, keys, long
//     numbers, phone numbers, dates), or
//   - holds an `@` with a byte before it and a `.` after it (an e-mail address), or
//   - holds a `.`, its last `.`-separated label is two or more ASCII letters, and it has at
//     least 4 bytes (host names, file names: "evil.example", "notes.txt"), or
//   - has at least kMinWordBytes bytes (any long word).
// Short words, short numbers ("500", "2024") and bare words under kMinWordBytes are common to
// every text and would trace nearly every argument to everything; they are not indexed. A
// value written with separators inside it (an IBAN in groups of four, "DE89 3704 ...") is
// several short pieces and is not traced.
//
// Pieces longer than kMaxPieceBytes are neither kept nor looked up, on either side: no
// identifier, address or host name is that long, and a piece is held whole in the index, so
// a run without separators (1 MiB of base64, say) would otherwise cost memory in proportion
// to itself for nothing an argument could be matched against. Such a run costs one pass.
//
// Occurrence: a value's piece t occurs in content c exactly when t is a significant piece of
// c. Equivalently: in c folded to lower case, t appears at some position, and after
// extending that match left and right over `. - _ @ +` the bytes just outside are no piece
// characters (or the ends of c). Answers are exact: the index is keyed on the folded piece
// bytes themselves and every hit is confirmed by comparing them.
//
// Costs and memory
// ----------------
// add_content: linear in the content's bytes (one pass, a keyed hash and a table probe per
// significant piece). find: linear in the value's bytes, times the number of tracked labels
// at most; independent of the number of events and of the content held. add_label and
// track_labels: linear in the pieces of the events concerned.
//
// Every kept piece takes at least 4 bytes of content and a separator, and is held once per
// event that contains it. With T tracked labels the index holds at most 17 + 7*T bytes per
// content byte in the worst case (a text of nothing but distinct 4-byte pieces, with every
// growable array just doubled), plus about 64 bytes per added content that has significant
// pieces and 40 bytes per (event, label) set; ordinary prose holds far less, since most of its
// words are not significant. memory_bytes() counts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mobrel/graph/event_record.h"

namespace mobrel {

// Where content came from, as far as provenance is concerned.
struct ContentOrigin {
  // Whether the content vouches for the values in it: content of trust user, operator or
  // system (the person or the deployment wrote it). A value found in any vouching content is
  // never traced.
  bool vouches = false;
  // The content's own labels: "external" for external or unknown trust or output of a tool
  // declared external, "injected" or "scan:KIND" for what a scan found in it, and labels set
  // on that very event. Not the labels the event inherits from the events it derives from.
  std::vector<std::string> labels;

  // The origin ingested content of that trust has before any scan: user, operator and
  // system vouch; external and unknown carry "external".
  static ContentOrigin for_trust(TrustLevel trust);
};

class ProvenanceIndex {
 public:
  // The shortest piece that is significant for its length alone: a starting value, to be tuned
  // on recorded sessions (every rule above reads this one constant).
  static constexpr std::size_t kMinWordBytes = 12;
  // Longer pieces are neither indexed nor looked up (see above).
  static constexpr std::size_t kMaxPieceBytes = 1024;

  // A piece of a value traced to earlier content.
  struct Trace {
    std::string piece;       // the piece, folded to lower case
    std::size_t offset = 0;  // where it lies in the value, in bytes
    std::size_t length = 0;
    EventId event = 0;  // the first event holding it with one of the asked labels
    std::string label;  // that event's label: the first of the asked ones it carries
  };

  ProvenanceIndex() = default;
  ProvenanceIndex(ProvenanceIndex&&) = default;
  ProvenanceIndex& operator=(ProvenanceIndex&&) = default;

  // Indexes the significant pieces of `content` for event `id`, each once per event (content
  // that vouches only marks its pieces as vouched for). Adding content again for the same id
  // adds to that event: its pieces join the event's, the origin's labels join the event's
  // labels, and the new content vouches (or not) for its own pieces.
  void add_content(EventId id, std::span<const std::uint8_t> content, const ContentOrigin& origin);

  // Gives event `id`'s pieces one more own label, whether its content was added already or
  // comes later. Once per (event, label); only tracked labels cost work per piece.
  void add_label(EventId id, std::string_view label);

  // Labels that find() may be asked about. Only tracked labels are kept per piece; a label
  // tracked late is filled in from the events that carry it. Tracking a label again is free.
  void track_labels(std::span<const std::string> labels);
  bool tracks(std::string_view label) const;

  // The first significant piece of `value` (in the value's order) that occurs in content
  // carrying one of `labels` as its own and in no vouching content, with the first (lowest
  // id) such event and its label; when that event carries several of `labels`, the one
  // listed first. Labels that are not tracked are never found.
  std::optional<Trace> find(std::string_view value, std::span<const std::string> labels) const;

  // Every distinct traced piece of `value`, in the value's order, as find() reports each.
  std::vector<Trace> find_all(std::string_view value, std::span<const std::string> labels) const;

  // Bytes held by the index: its arrays' capacities and its tables.
  std::size_t memory_bytes() const;
  // Distinct pieces held.
  std::size_t piece_count() const { return pieces_.size(); }

 private:
  using PieceId = std::uint32_t;
  using LabelId = std::uint32_t;
  using Slot = std::uint32_t;  // an event's place in events_
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  struct Piece {
    std::uint64_t offset : 40;         // into arena_
    std::uint64_t length : 11;         // at most kMaxPieceBytes
    std::uint64_t vouched : 1;         // occurs in vouching content
    std::uint32_t hits = kNone;        // first of its entries in hits_
    std::uint32_t last_event = kNone;  // the event that recorded it last
  };
  // Per (piece, tracked label): the lowest event holding the piece with the label.
  struct Hit {
    EventId event;
    LabelId label;
    std::uint32_t next;
  };
  // One added content's pieces, a run of occurrences_.
  struct Chunk {
    std::uint64_t begin;
    std::uint32_t count;
    std::uint32_t next;
  };
  struct Event {
    EventId id;
    std::uint32_t first_chunk = kNone;
    std::uint32_t last_chunk = kNone;
  };
  struct TableEntry {
    std::uint32_t piece_plus_one = 0;  // 0 for an empty entry
    std::uint32_t hash = 0;            // the high half of the piece's hash
  };
  // Keyed hashes: event ids and label names come from the host.
  struct IdHash {
    std::size_t operator()(EventId id) const;
  };
  struct TextHash {
    std::size_t operator()(std::string_view text) const;
  };

  std::optional<PieceId> lookup_piece(std::string_view folded) const;
  PieceId intern_piece(std::string_view folded);
  void grow_table();
  const LabelId* lookup_label(std::string_view label) const;
  LabelId intern_label(std::string_view label);
  std::optional<Slot> lookup_event(EventId id) const;
  Slot event_slot(EventId id);
  // Records that the event carries the label; false when it did already.
  bool insert_own(Slot slot, LabelId label);
  bool holds_own(Slot slot, LabelId label) const;
  void note_hit(PieceId piece, LabelId label, EventId event);
  void note_hits(const Chunk& chunk, LabelId label, EventId event);
  void note_hits(Slot slot, LabelId label);
  std::vector<LabelId> asked_labels(std::span<const std::string> labels) const;
  // The piece's trace for the asked labels, if it has one.
  bool trace_of(PieceId piece, const std::vector<LabelId>& asked, Trace& out) const;

  std::string arena_;  // piece bytes, folded
  std::vector<Piece> pieces_;
  std::vector<TableEntry> table_;  // open addressing, linear probing, power of two
  std::vector<Hit> hits_;
  std::vector<PieceId> occurrences_;  // pieces per added content, in chunks
  std::vector<Chunk> chunks_;
  std::vector<Event> events_;
  std::vector<Slot> dense_slots_;  // slot + 1 by event id, for small ids; 0 for none
  std::unordered_map<EventId, Slot, IdHash> sparse_slots_;  // the rest
  std::deque<std::string> label_texts_;
  std::unordered_map<std::string_view, LabelId, TextHash> label_ids_;
  std::vector<std::uint8_t> tracked_;  // per label
  std::vector<LabelId> tracked_list_;
  std::vector<std::vector<Slot>> carriers_;  // per label: events carrying it
  std::vector<std::uint64_t> own_;           // (slot + 1) << 32 | label; 0 empty
  std::size_t own_count_ = 0;
  std::string scratch_;  // folding buffer for add_content
};

}  // namespace mobrel
