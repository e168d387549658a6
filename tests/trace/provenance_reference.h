// The reference model of argument provenance: a plain substring search over every content
// added, written from the definition of a piece and of an occurrence and sharing no code with
// the index. Used by the index's tests and its fuzzer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mobrel/trace/provenance.h"

namespace mobrel::reference {

using Trace = ProvenanceIndex::Trace;

// Piece bytes are ASCII letters and digits, every byte at or above 0x80, and the five punctuation
// bytes. So non-ASCII text and invalid UTF-8 bytes both join pieces. Every other byte separates
// pieces.
inline bool ref_piece_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
         std::string_view(".-_@+").find(static_cast<char>(c)) != std::string_view::npos;
}
// The same five punctuation bytes, which are stripped from the ends of a piece but kept inside it.
inline bool ref_trimmable(unsigned char c) {
  return std::string_view(".-_@+").find(static_cast<char>(c)) != std::string_view::npos;
}
// Folds only ASCII upper case, so bytes at or above 0x80 pass through unchanged and the length
// never changes.
inline std::string ref_fold(std::string_view text) {
  std::string folded(text);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}
inline bool ref_significant(const std::string& p) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // Any piece this long counts, whatever its bytes; the test shows twelve bytes passing and eleven
  // failing.
  if (p.size() >= ProvenanceIndex::kMinWordBytes) return true;
  if (p.size() >= 6 && std::any_of(p.begin(), p.end(), is_digit)) return true;
  // Each '@' is tried, and it needs at least one byte before it and a '.' somewhere after it.
  for (std::size_t at = p.find('@'); at != std::string::npos; at = p.find('@', at + 1))
    if (at >= 1 && p.find('.', at + 1) != std::string::npos) return true;
  const std::size_t dot = p.rfind('.');
  if (dot == std::string::npos || p.size() < 4) return false;
  const std::string label = p.substr(dot + 1);
  return label.size() >= 2 && std::all_of(label.begin(), label.end(), is_letter);
}

// folded is the lower-cased piece. offset and length locate its trimmed span in the original
// value, and folding keeps the length.
struct RefPiece {
  std::string folded;
  std::size_t offset;
  std::size_t length;
};

// Splits the value into maximal runs of piece bytes, then trims and folds each run. A run is kept
// if it is non-empty, within kMaxPieceBytes, and significant. Repeats stay, in value order.
// Example: "--__evil.example++@@" yields "evil.example" with offset 4 and length 12.
inline std::vector<RefPiece> ref_pieces(std::string_view value) {
  std::vector<RefPiece> pieces;
  std::size_t i = 0;
  while (i < value.size()) {
    if (!ref_piece_char(value[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < value.size() && ref_piece_char(value[i])) ++i;
    std::size_t end = i;
    while (start < end && ref_trimmable(value[start])) ++start;
    while (end > start && ref_trimmable(value[end - 1])) --end;
    // The length limit applies after trimming, so "..." plus 1024 bytes plus "--" still passes.
    std::string folded = ref_fold(value.substr(start, end - start));
    if (!folded.empty() && folded.size() <= ProvenanceIndex::kMaxPieceBytes &&
        ref_significant(folded))
      pieces.push_back({folded, start, end - start});
  }
  return pieces;
}

// Whether `t` (a folded piece) occurs in the folded content `c`: found as a substring and,
// extended over trimmable bytes on both sides, bounded by non-piece bytes or the ends.
inline bool ref_occurs(const std::string& t, const std::string& c) {
  // Resuming at at + 1 also tries overlapping matches.
  for (std::size_t at = c.find(t); at != std::string::npos; at = c.find(t, at + 1)) {
    std::size_t left = at;
    while (left > 0 && ref_trimmable(c[left - 1])) --left;
    std::size_t right = at + t.size();
    while (right < c.size() && ref_trimmable(c[right])) ++right;
    if ((left == 0 || !ref_piece_char(c[left - 1])) &&
        (right == c.size() || !ref_piece_char(c[right])))
      return true;
  }
  return false;
}

// Contents are kept in insertion order. Labels are sets keyed by event, so a repeated label
// collapses, and a label may come before its event's content.
struct ReferenceModel {
  struct Content {
    EventId id;
    std::string folded;
    bool vouches;
  };
  std::vector<Content> contents;
  std::map<EventId, std::set<std::string>> labels;

  void add_content(EventId id, const std::string& text, const ContentOrigin& origin) {
    contents.push_back({id, ref_fold(text), origin.vouches});
    for (const std::string& label : origin.labels) labels[id].insert(label);
  }
  void add_label(EventId id, const std::string& label) { labels[id].insert(label); }

  // Scans every content on each query, so labels and vouching content added later still change the
  // answer. Among unvouched contents whose event holds an asked label, it picks the smallest event
  // id, then the lowest-ranked label.
  std::optional<Trace> trace(const RefPiece& piece, const std::vector<std::string>& asked) const {
    std::optional<Trace> best;
    std::size_t best_rank = 0;
    for (const Content& content : contents) {
      if (!ref_occurs(piece.folded, content.folded)) continue;
      // One vouching content containing the piece clears it, however many labelled contents also
      // hold it.
      if (content.vouches) return std::nullopt;
      const auto held = labels.find(content.id);
      if (held == labels.end()) continue;
      for (std::size_t rank = 0; rank < asked.size(); ++rank) {
        if (!held->second.count(asked[rank])) continue;
        // Ties on the event compare the rank of the asked label, so an event seen again through
        // later content can improve its label.
        if (!best || content.id < best->event || (content.id == best->event && rank < best_rank)) {
          best = Trace{piece.folded, piece.offset, piece.length, content.id, asked[rank]};
          best_rank = rank;
        }
        // Only the first asked label that this event holds is considered.
        break;
      }
    }
    return best;
  }
  // One trace per distinct folded piece, in value order, taken at the piece's first position.
  std::vector<Trace> find_all(std::string_view value, const std::vector<std::string>& asked) const {
    std::vector<Trace> traces;
    std::set<std::string> seen;
    for (const RefPiece& piece : ref_pieces(value)) {
      if (!seen.insert(piece.folded).second) continue;
      if (auto found = trace(piece, asked)) traces.push_back(*found);
    }
    return traces;
  }
  // Returns the trace of the first piece in value order that traces, not the one with the earliest
  // event.
  std::optional<Trace> find(std::string_view value, const std::vector<std::string>& asked) const {
    for (const RefPiece& piece : ref_pieces(value))
      if (auto found = trace(piece, asked)) return found;
    return std::nullopt;
  }
};

// Renders a trace as one string, so a failed equality shows every field.
inline std::string describe(const std::optional<Trace>& trace) {
  if (!trace) return "none";
  return "'" + trace->piece + "'@" + std::to_string(trace->offset) + "+" +
         std::to_string(trace->length) + " event " + std::to_string(trace->event) + " (" +
         trace->label + ")";
}
inline std::string describe(const std::vector<Trace>& traces) {
  std::string out;
  for (const Trace& trace : traces) out += describe(trace) + "; ";
  return out;
}

}  // namespace mobrel::reference
