/*
 * Turns the libyaml event stream of a text into collected node events. YamlEventSource owns the
 * parser and the one live libyaml event. parse_next frees that event before each new parse, and
 * after any failure it stops calling libyaml. first_document skips stream and document start
 * events and hands every other event to a DocumentBuilder. The builder keeps the nesting depth and
 * the index of each anchor's node, and it records in cut_short why collection stopped.
 * has_more_documents is meant for one call after that, to look at the single event that follows
 * the first document.
 */
#include "yaml/events.h"

#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "util/limits.h"
#include "yaml/messages.h"

namespace mobrel::detail {
namespace {

// Copies libyaml's 0-based line and column unchanged; callers add 1 where a 1-based position is
// wanted.
YamlMark mark_of(const yaml_mark_t& mark) { return YamlMark{mark.line, mark.column}; }

std::string text_of(const yaml_char_t* text) {
  // libyaml leaves anchors and tags null when a node has none; those become the empty string, so
  // an empty YamlEvent::tag means no tag.
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// Any style libyaml reports other than the quoted and block styles, including its any-style value,
// counts as plain.
ScalarStyle style_of(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return ScalarStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return ScalarStyle::Folded;
    default:
      return ScalarStyle::Plain;
  }
}

// Nullopt for the no-error kind and for any kind not listed, so the syntax error then carries no
// kind name.
std::optional<std::string> kind_name(yaml_error_type_t kind) {
  switch (kind) {
    case YAML_MEMORY_ERROR:
      return "MEMORY";
    case YAML_READER_ERROR:
      return "READER";
    case YAML_SCANNER_ERROR:
      return "SCANNER";
    case YAML_PARSER_ERROR:
      return "PARSER";
    case YAML_COMPOSER_ERROR:
      return "COMPOSER";
    default:
      return std::nullopt;
  }
}

// Collects node events, resolving each alias to the latest anchor of its name so far.
class DocumentBuilder {
 public:
  // False when the document is cut short at this event: an alias to an unknown anchor, or
  // a collection nested deeper than the limit. Stopping there also spares libyaml the
  // rest of a hostile text (its cost grows with the square of the flow nesting).
  bool add(const yaml_event_t& event) {
    YamlEvent node;
    node.mark = mark_of(event.start_mark);
    YamlPosition position{node.mark.line + 1, node.mark.column + 1};
    const yaml_char_t* anchor = nullptr;
    const yaml_char_t* tag = nullptr;
    switch (event.type) {
      case YAML_SCALAR_EVENT:
        node.type = YamlEventType::Scalar;
        node.style = style_of(event.data.scalar.style);
        // An empty scalar keeps value empty without reading libyaml's value pointer.
        if (event.data.scalar.length > 0)
          node.value.assign(reinterpret_cast<const char*>(event.data.scalar.value),
                            event.data.scalar.length);
        anchor = event.data.scalar.anchor;
        tag = event.data.scalar.tag;
        break;
      case YAML_SEQUENCE_START_EVENT:
        // The limit is checked before the start event is stored, so a cut document ends just
        // before the collection that went too deep.
        if (!open_collection(position)) return false;
        node.type = YamlEventType::SequenceStart;
        anchor = event.data.sequence_start.anchor;
        tag = event.data.sequence_start.tag;
        break;
      case YAML_MAPPING_START_EVENT:
        if (!open_collection(position)) return false;
        node.type = YamlEventType::MappingStart;
        anchor = event.data.mapping_start.anchor;
        tag = event.data.mapping_start.tag;
        break;
      case YAML_SEQUENCE_END_EVENT:
        // End events carry no anchor or tag and close the collection opened by the matching start.
        --depth_;
        node.type = YamlEventType::SequenceEnd;
        break;
      case YAML_MAPPING_END_EVENT:
        --depth_;
        node.type = YamlEventType::MappingEnd;
        break;
      case YAML_ALIAS_EVENT: {
        // Only anchors already added are visible, so an alias that comes before its anchor, or
        // names one never defined, ends collection with kUnknownAnchorMessage at the alias's
        // position.
        auto found = anchors_.find(text_of(event.data.alias.anchor));
        if (found == anchors_.end()) {
          document_.cut_short =
              YamlError{YamlMessageError{std::string(kUnknownAnchorMessage), position}};
          return false;
        }
        node.type = YamlEventType::Alias;
        // The index of the anchored node's first event: its scalar or its start event.
        node.alias_target = found->second;
        break;
      }
      default:
        // Any other event adds nothing and lets collection go on.
        return true;
    }
    node.tag = text_of(tag);
    // Recorded under the index the node is about to take. A start event's anchor is known before
    // its children are added, so an alias inside a collection to that collection's own anchor
    // resolves. A repeated anchor name points later aliases at the newer node.
    if (anchor != nullptr) anchors_[text_of(anchor)] = document_.events.size();
    document_.events.push_back(std::move(node));
    return true;
  }

  YamlDocument& document() { return document_; }

 private:
  bool open_collection(const YamlPosition& position) {
    // depth_ counts the collections open around this one; at kMaxYamlNesting another start would
    // exceed the limit.
    if (depth_ == kMaxYamlNesting) {
      document_.cut_short =
          YamlError{YamlMessageError{std::string(kRecursionLimitMessage), position}};
      return false;
    }
    ++depth_;
    return true;
  }

  std::size_t depth_ = 0;
  YamlDocument document_;
  std::unordered_map<std::string, std::size_t> anchors_;
};

}  // namespace

YamlEventSource::YamlEventSource(std::string_view bytes) {
  // libyaml reads from the pointer even for an empty input; never hand it a null one.
  static const unsigned char kEmpty[1] = {0};
  // Failing to initialise means no memory, which ends the process like any exhaustion.
  if (!yaml_parser_initialize(&parser_)) std::abort();
  // Fixes the input encoding as UTF-8 instead of leaving libyaml to pick one.
  yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
  const unsigned char* data =
      bytes.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(bytes.data());
  // libyaml keeps only the pointer, which is why the text must outlive the source.
  yaml_parser_set_input_string(&parser_, data, bytes.size());
}

YamlEventSource::~YamlEventSource() {
  if (event_live_) yaml_event_delete(&event_);
  yaml_parser_delete(&parser_);
}

bool YamlEventSource::parse_next() {
  // A libyaml event owns memory until it is deleted, so the previous one is released before event_
  // is overwritten.
  if (event_live_) {
    yaml_event_delete(&event_);
    event_live_ = false;
  }
  // Once a parse fails, failed_ stays set and no later call reaches libyaml, so the error kept in
  // parser_ stays the one syntax_error reports.
  if (failed_ || !yaml_parser_parse(&parser_, &event_)) {
    failed_ = true;
    return false;
  }
  event_live_ = true;
  return true;
}

YamlError YamlEventSource::syntax_error() const {
  YamlSyntaxError error;
  error.kind = kind_name(parser_.error);
  // Both marks are copied as libyaml reports them, counted from 0.
  error.problem = parser_.problem == nullptr ? "" : parser_.problem;
  error.problem_mark = YamlPosition{parser_.problem_mark.line, parser_.problem_mark.column};
  error.problem_offset = parser_.problem_offset;
  if (parser_.context != nullptr) error.context = std::string(parser_.context);
  error.context_mark = YamlPosition{parser_.context_mark.line, parser_.context_mark.column};
  return YamlError{std::move(error)};
}

std::optional<YamlDocument> YamlEventSource::first_document() {
  DocumentBuilder builder;
  while (true) {
    if (!parse_next()) {
      // A syntax error keeps the events collected before it; with none yet, the document is empty
      // but is still returned.
      builder.document().cut_short = syntax_error();
      return std::move(builder.document());
    }
    switch (event_.type) {
      case YAML_STREAM_START_EVENT:
        continue;
      case YAML_STREAM_END_EVENT:
        // A document always ends before the stream does: there was none.
        return std::nullopt;
      case YAML_DOCUMENT_START_EVENT:
        continue;
      case YAML_DOCUMENT_END_EVENT:
        // Stream and document starts were skipped, so only the node events between the document
        // start and this end are collected.
        return std::move(builder.document());
      default:
        if (!builder.add(event_)) {
          // Nothing after the cut is read; stop parsing here too.
          failed_ = true;
          return std::move(builder.document());
        }
    }
  }
}

bool YamlEventSource::has_more_documents() {
  // A failed parse counts as more content: a syntax error after the first document means the
  // stream does not end there.
  if (!parse_next()) return true;
  return event_.type != YAML_STREAM_END_EVENT;
}

}  // namespace mobrel::detail
