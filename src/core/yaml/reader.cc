/*
 * Reads nodes out of a collected document's events, following aliases and enforcing the nesting
 * and repetition limits. A Cursor walks the event vector. At an alias, follow swaps in a replaying
 * cursor at the alias's target, and every event read through it is counted against the replay
 * limits. Faults come in two stages. fail stores a message with no position. The nearest enclosing
 * read_value, or fail_at, then attaches that node's mark and path. From then on peek returns null,
 * so every pending read unwinds. Generic values are built recursively. In strict mode each value
 * also gets an interner id in last_id_, which the parent reads right after each child returns.
 */
#include "yaml/reader.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "util/limits.h"
#include "yaml/messages.h"
#include "yaml/scalar.h"
#include "yaml/value.h"

namespace mobrel::detail {
namespace {

// Alias expansions allowed per event of the document.
constexpr std::uint64_t kExpansionsPerEvent = 100;
// Whatever the expansion count, aliases may not make the reader copy more than this many
// events or bytes of scalar text out of anchored nodes: a few aliases to one large anchored
// node would otherwise multiply the document's size beyond any memory. Policy documents
// that share parts through aliases stay far below both.
constexpr std::uint64_t kMaxReplayedEvents = 250'000;
// 16 << 20 bytes is 16 MiB of replayed value and tag text.
constexpr std::uint64_t kMaxReplayedBytes = std::uint64_t{16} << 20;

// Converts libyaml's 0-based mark to a 1-based position; with no mark the error has no position.
YamlError message_error(std::string message, std::optional<YamlMark> mark) {
  std::optional<YamlPosition> position;
  if (mark) position = YamlPosition{mark->line + 1, mark->column + 1};
  return YamlError{YamlMessageError{std::move(message), position}};
}

}  // namespace

void YamlPath::render_into(std::string& out) const {
  // Iterative, root first: the chain is as long as the nesting being read.
  std::vector<const YamlPath*> steps;
  // Walks parent links up to the root step, collecting only the steps below it.
  for (const YamlPath* p = this; p != nullptr && p->step_ != Step::Root; p = p->parent_)
    steps.push_back(p);
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    const YamlPath& step = **it;
    // Items attach without a dot, e.g. an entry policies followed by item 0 gives policies[0].
    if (step.step_ == Step::Item) {
      out += '[';
      out += std::to_string(step.index_);
      out += ']';
      continue;
    }
    // A dot goes before every named or unknown step except the first: policies, 0, when renders
    // policies[0].when, and a non-text key step renders as ?.
    if (it != steps.rbegin()) out += '.';
    if (step.step_ == Step::Entry)
      out.append(step.key_);
    else
      out += '?';
  }
}

std::string YamlPath::render() const {
  std::string out;
  render_into(out);
  return out;
}

NodeReader::NodeReader(const YamlDocument& document)
    : document_(document), depth_left_(kMaxYamlNesting) {}

const YamlEvent* NodeReader::peek(const Cursor& at) {
  // Any pending fault, located or not, stops all reading: every later peek, next and follow
  // returns null.
  if (fault_ || unlocated_) return nullptr;
  if (at.pos < document_.events.size()) return &document_.events[at.pos];
  // The reader needs an event the document does not hold: whatever cut it short is the
  // fault now. A complete document always holds whole nodes, so this is only reached
  // through a cut.
  fault_ = document_.cut_short ? *document_.cut_short
                               : message_error(std::string(kEndOfInputMessage), std::nullopt);
  return nullptr;
}

const YamlEvent* NodeReader::next(Cursor& at) {
  const YamlEvent* event = peek(at);
  if (event == nullptr) return nullptr;
  // Only events read through an alias are counted, and the limit is checked before the cursor
  // moves.
  if (at.replay && !count_replayed(*event)) return nullptr;
  ++at.pos;
  return event;
}

bool NodeReader::count_replayed(const YamlEvent& event) {
  ++replayed_events_;
  // Tag text counts too, so one long tag replayed many times also reaches the byte limit.
  replayed_bytes_ += event.value.size() + event.tag.size();
  if (replayed_events_ > kMaxReplayedEvents || replayed_bytes_ > kMaxReplayedBytes) {
    fault_ = message_error(std::string(kRepetitionLimitMessage), std::nullopt);
    return false;
  }
  return true;
}

Cursor* NodeReader::follow(Cursor& at, Cursor& scratch) {
  const YamlEvent* event = peek(at);
  if (event == nullptr) return nullptr;
  if (event->type != YamlEventType::Alias) return &at;
  if (next(at) == nullptr) return nullptr;
  ++expansions_;
  // The allowance grows with the document and covers the whole read: a 40-event document allows
  // 4000 expansions in all.
  if (expansions_ > kExpansionsPerEvent * document_.events.size()) {
    fault_ = message_error(std::string(kRepetitionLimitMessage), std::nullopt);
    return nullptr;
  }
  // alias_target is the anchored node's first event, so the scratch cursor reads that node whole;
  // `at` already stands after the alias.
  scratch = Cursor{event->alias_target, true};
  return &scratch;
}

const YamlEvent* NodeReader::begin_node(Cursor& at, Cursor& scratch, Cursor*& from) {
  from = follow(at, scratch);
  return from == nullptr ? nullptr : next(*from);
}

bool NodeReader::skip(Cursor& at) {
  // open counts the collections entered. A scalar or alias leaves it at 0, so the loop consumes
  // one event. For [a, b] it reads the start (1), a, b and the end (0): four events.
  std::size_t open = 0;
  do {
    const YamlEvent* event = next(at);
    if (event == nullptr) return false;
    switch (event->type) {
      case YamlEventType::SequenceStart:
      case YamlEventType::MappingStart:
        ++open;
        break;
      case YamlEventType::SequenceEnd:
      case YamlEventType::MappingEnd:
        --open;
        break;
      default:
        break;
    }
  } while (open > 0);
  return true;
}

bool NodeReader::enter(const YamlEvent& start) {
  // depth_left_ starts at kMaxYamlNesting, and only enter lowers it.
  if (depth_left_ == 0) {
    fault_ = message_error(std::string(kRecursionLimitMessage), start.mark);
    return false;
  }
  --depth_left_;
  return true;
}

bool NodeReader::fail(std::string message) {
  // Only the first message is kept; a later fail while one is pending or already located changes
  // nothing.
  if (!fault_ && !unlocated_) unlocated_ = std::move(message);
  return false;
}

bool NodeReader::fail_at(const YamlEvent& node, const YamlPath& path, std::string message) {
  fail(std::move(message));
  locate(node, path);
  return false;
}

void NodeReader::locate(const YamlEvent& node, const YamlPath& path) {
  // Does nothing once located. After an inner read_value has placed a fault, the outer reads
  // unwinding past their own nodes keep the innermost position and path.
  if (!unlocated_) return;
  std::string message =
      path.is_root() ? std::move(*unlocated_) : path.render() + ": " + std::move(*unlocated_);
  unlocated_.reset();
  fault_ = message_error(std::move(message), node.mark);
}

YamlError NodeReader::take_fault() {
  // A message still unlocated is reported without a position; with no fault at all the
  // end-of-input text is the fallback.
  if (unlocated_) return message_error(std::move(*unlocated_), std::nullopt);
  if (fault_) return std::move(*fault_);
  return message_error(std::string(kEndOfInputMessage), std::nullopt);
}

bool NodeReader::read_value(Cursor& at, const YamlPath& path, bool strict, YamlValue& out) {
  Cursor scratch;
  Cursor* from = nullptr;
  // node may be the anchored node's first event, and from is then the scratch cursor through which
  // the rest of it must be read.
  const YamlEvent* node = begin_node(at, scratch, from);
  if (node == nullptr) return false;
  if (read_node_value(*node, *from, path, strict, out)) return true;
  // Faults raised by fail within this node, such as a scalar that does not fit its tag, get this
  // node's mark and path here.
  locate(*node, path);
  return false;
}

bool NodeReader::read_node_value(const YamlEvent& node, Cursor& from, const YamlPath& path,
                                 bool strict, YamlValue& out) {
  // Tags that are not local go to read_untagged_value, which leaves scalars to type_scalar.
  if (!is_local_tag(node.tag)) return read_untagged_value(node, from, path, strict, out);
  // Drops the tag's first character to get the name, e.g. !Allow gives Allow.
  std::string_view name = std::string_view(node.tag).substr(1);
  if (name.empty() && strict) return fail(std::string(kEmptyTagMessage));
  out.kind = YamlValue::Kind::Tagged;
  out.text = name;
  out.items.resize(1);
  if (!read_untagged_value(node, from, path, strict, out.items[0])) return false;
  // The tagged id is formed after the inner read has set last_id_ to the inner value's id.
  if (strict) last_id_ = interner_.tagged(out.text, last_id_);
  return true;
}

bool NodeReader::read_untagged_value(const YamlEvent& node, Cursor& from, const YamlPath& path,
                                     bool strict, YamlValue& out) {
  switch (node.type) {
    case YamlEventType::Scalar: {
      std::string fault;
      std::optional<YamlValue> value = type_scalar(node, fault);
      if (!value) return fail(std::move(fault));
      out = std::move(*value);
      if (strict) last_id_ = interner_.scalar(out);
      return true;
    }
    case YamlEventType::SequenceStart:
      return read_sequence_value(node, from, path, strict, out);
    case YamlEventType::MappingStart:
      return read_mapping_value(node, from, path, strict, out);
    default:
      // Readers only start a node where one begins; libyaml's events are well nested.
      std::abort();
  }
}

bool NodeReader::read_sequence_value(const YamlEvent& node, Cursor& from, const YamlPath& path,
                                     bool strict, YamlValue& out) {
  // enter comes before the scope, so leave runs only after a successful enter, on every return
  // below.
  if (!enter(node)) return false;
  DepthScope scope(*this);
  out.kind = YamlValue::Kind::Sequence;
  std::vector<YamlValueInterner::Id> ids;
  for (std::size_t index = 0;; ++index) {
    const YamlEvent* event = peek(from);
    if (event == nullptr) return false;
    // Peeked, not consumed, so read_value can start the item at this event when it is not the end.
    if (event->type == YamlEventType::SequenceEnd) {
      if (strict) last_id_ = interner_.sequence(ids);
      // Consuming the end can still fail on a replay limit.
      return next(from) != nullptr;
    }
    YamlValue item;
    if (!read_value(from, path.item(index), strict, item)) return false;
    if (strict) ids.push_back(last_id_);
    out.items.push_back(std::move(item));
  }
}

bool NodeReader::read_mapping_value(const YamlEvent& node, Cursor& from, const YamlPath& path,
                                    bool strict, YamlValue& out) {
  if (!enter(node)) return false;
  DepthScope scope(*this);
  out.kind = YamlValue::Kind::Mapping;
  const std::uint32_t mapping = strict ? interner_.new_mapping() : 0;
  std::vector<YamlValueInterner::Entry> entries;
  while (true) {
    const YamlEvent* event = peek(from);
    if (event == nullptr) return false;
    if (event->type == YamlEventType::MappingEnd) {
      if (strict) last_id_ = interner_.mapping(std::move(entries));
      return next(from) != nullptr;
    }
    // The value's path names the key by its text when the key (or the node its alias
    // names) is a scalar.
    const YamlEvent* key_node =
        event->type == YamlEventType::Alias ? &document_.events[event->alias_target] : event;
    YamlValue key;
    // Keys are read under the mapping's own path, so a fault inside a key names the mapping.
    if (!read_value(from, path, strict, key)) return false;
    out.items.push_back(std::move(key));
    const YamlValueInterner::Id key_id = last_id_;
    // A repeated key is reported through fail, so read_value locates it at this mapping's start
    // and path, not at the key.
    if (strict && !interner_.first_in_mapping(mapping, key_id))
      return fail(duplicate_entry_message(out.items.back()));
    // e.g. the key when under policies[0] gives policies[0].when; a sequence or mapping key gives
    // policies[0].?.
    YamlPath value_path = key_node->type == YamlEventType::Scalar ? path.entry(key_node->value)
                                                                  : path.unknown_entry();
    YamlValue value;
    if (!read_value(from, value_path, strict, value)) return false;
    if (strict) entries.emplace_back(key_id, last_id_);
    out.items.push_back(std::move(value));
  }
}

}  // namespace mobrel::detail
