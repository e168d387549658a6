/*
 * Reads a YAML event stream into policy rules through table-driven records. Each record kind
 * (document, rule, when, requires, window) is a constexpr table of keys paired with value readers.
 * read_record walks a mapping, sends each known key to its reader, rejects repeats with a bitmask
 * and checks required keys at the end. Every reader takes a ValueInput, moves its cursor past the
 * value it consumed, and returns false once a fault is recorded; enclosing readers then place
 * unlocated faults at their own node. An optional PositionRecorder notes where rules and keys sit,
 * and policy_keys exposes the key tables.
 */
#include "policy/policy_reader.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "mobrel/policy/schema.h"
#include "yaml/messages.h"
#include "yaml/scalar.h"

namespace mobrel::detail {
namespace {

YamlPosition position_of(const YamlEvent& node) {
  return YamlPosition{node.mark.line + 1, node.mark.column + 1};
}

// Notes where rules and keys were found, when asked to; does nothing otherwise.
class PositionRecorder {
 public:
  explicit PositionRecorder(PolicyPositions* out) : out_(out) {}

  // Only rules get an entry, and known_key appends to the last one, so a rule's start must be
  // recorded before any of its keys are.
  void record_start(PolicyRecord record, const YamlEvent& node) {
    if (out_ != nullptr && record == PolicyRecord::Rule)
      out_->rules.push_back(RulePositions{position_of(node), {}});
  }

  // Ignored keys are kept for every record kind, the document included, unlike known keys.
  void ignored_key(PolicyRecord record, std::string_view key, const YamlEvent& key_node) {
    if (out_ != nullptr)
      out_->ignored_keys.push_back(
          IgnoredPolicyKey{record, std::string(key), position_of(key_node)});
  }

  // After the value at `value` was read without a fault: all of its events are there.
  void known_key(NodeReader& reader, PolicyRecord record, std::string_view key,
                 const YamlEvent& key_node, Cursor value) {
    // The document's own key is not filed: it is read after all its rules, and with no rules there
    // is no entry to hold it.
    if (out_ == nullptr || record == PolicyRecord::Document) return;
    PolicyKeyPosition found{record, key, position_of(key_node), {}, {}};
    // The cursor is moved through an alias, so value_at is the position of the node the alias
    // names.
    const YamlEvent* node = node_at(reader, value);
    if (node == nullptr) return;
    found.value_at = position_of(*node);
    // Only sequence values get per-item positions, for example the entries of argument_from.
    if (node->type == YamlEventType::SequenceStart) item_positions(reader, value, found.items);
    // Keys of the when, requires and window records nested in a rule are filed under that rule,
    // told apart by their record kind.
    out_->rules.back().keys.push_back(std::move(found));
  }

 private:
  // The event that starts the node at `at`, through an alias; `at` is moved onto it.
  static const YamlEvent* node_at(NodeReader& reader, Cursor& at) {
    const YamlEvent* event = reader.peek(at);
    if (event == nullptr || event->type != YamlEventType::Alias) return event;
    at = Cursor{event->alias_target, false};
    return reader.peek(at);
  }

  // Walks the sequence starting at `at` once, as it is written, without following aliases.
  static void item_positions(NodeReader& reader, Cursor at, std::vector<YamlPosition>& out) {
    ++at.pos;  // past the sequence's start
    while (true) {
      // The item is resolved on a copy, so following an alias never moves the walking cursor off
      // the written events.
      Cursor item = at;
      const YamlEvent* start = node_at(reader, item);
      // An aliased item is recorded at its target's position; a missing event or the sequence end
      // stops the walk.
      if (start == nullptr || start->type == YamlEventType::SequenceEnd) return;
      out.push_back(position_of(*start));
      // Counting starts and ends steps over exactly one written item: a scalar or an alias leaves
      // open at 0 after one event, while {b: c} runs MappingStart, two scalars and MappingEnd, so
      // open goes 1, 1, 1, 0 over four events.
      std::size_t open = 0;
      do {
        const YamlEvent* event = reader.peek(at);
        if (event == nullptr) return;
        if (event->type == YamlEventType::SequenceStart ||
            event->type == YamlEventType::MappingStart)
          ++open;
        else if (event->type == YamlEventType::SequenceEnd ||
                 event->type == YamlEventType::MappingEnd)
          --open;
        ++at.pos;
      } while (open > 0);
    }
  }

  PolicyPositions* out_;
};

// A value to read: the reader, where the value starts, its path for messages, and where to
// note positions.
struct ValueInput {
  NodeReader& reader;
  // A reference: readers advance the caller's cursor past the value they consumed.
  Cursor& at;
  const YamlPath& path;
  PositionRecorder& positions;

  // Keeps the path and recorder but reads from another cursor, such as the one read_optional got
  // by following the value.
  ValueInput from(Cursor& cursor) const { return ValueInput{reader, cursor, path, positions}; }
};

// A key of a record, and the function that reads its value into the record.
template <typename Target>
struct Field {
  PolicyKey key;
  // Returns false once it has recorded a fault; on success the cursor is left after the value,
  // where read_record_entries reads the next key.
  bool (*read)(const ValueInput& in, Target& out);
};

// A kind of mapping read as a record: its fields, in the order missing required ones are
// looked for, and how messages name it.
template <typename Target>
struct Record {
  static constexpr std::size_t kMaxFields = 64;

  consteval Record(PolicyRecord kind, std::string_view type_name,
                   std::span<const Field<Target>> fields)
      : kind(kind), type_name(type_name), fields(fields) {
    // Each field owns one bit of a 64-bit seen mask, so a longer table is rejected at compile
    // time: a throw in a consteval constructor makes the constant expression ill-formed.
    if (fields.size() > kMaxFields) throw "a record has at most 64 fields";
  }

  PolicyRecord kind;
  std::string_view type_name;
  std::span<const Field<Target>> fields;
};

template <typename Target, std::size_t N>
constexpr std::array<PolicyKey, N> keys_of(const Field<Target> (&fields)[N]) {
  // Copies the keys without their readers, so policy_keys can hand them out as a plain span.
  std::array<PolicyKey, N> keys{};
  for (std::size_t i = 0; i < N; ++i) keys[i] = fields[i].key;
  return keys;
}

// A key written with no value, or a document holding only its start marker.
bool is_empty_plain(const YamlEvent& node) {
  // Only plain style counts: a quoted "" is an empty string, not an absent value.
  return node.type == YamlEventType::Scalar && node.style == ScalarStyle::Plain &&
         node.value.empty();
}

// Record keys are read as text, whatever the scalar looks like.
const YamlEvent* read_key(NodeReader& reader, Cursor& at, const YamlPath& record_path) {
  Cursor scratch;
  Cursor* from = nullptr;
  const YamlEvent* node = reader.begin_node(at, scratch, from);
  if (node == nullptr) return nullptr;
  if (node->type != YamlEventType::Scalar) {
    // A mapping or sequence used as a key fails at the record's path, since a key has no path of
    // its own.
    reader.fail_at(*node, record_path, invalid_type(*node, kExpectedFieldName));
    return nullptr;
  }
  return node;
}

template <typename Target>
bool read_record_entries(const ValueInput& in, const YamlEvent& node, Cursor& from,
                         const Record<Target>& record, Target& out) {
  NodeReader& reader = in.reader;
  // Bit i marks fields[i] as read; a second name key in a rule finds bit 0 already set and fails
  // as a duplicate.
  std::uint64_t seen = 0;
  if (node.type == YamlEventType::MappingStart) {
    if (!reader.enter(node)) return false;
    DepthScope scope(reader);
    while (true) {
      const YamlEvent* event = reader.peek(from);
      if (event == nullptr) return false;
      if (event->type == YamlEventType::MappingEnd) {
        // Consumes the end marker so the caller's cursor sits after the whole mapping.
        if (reader.next(from) == nullptr) return false;
        break;
      }
      const YamlEvent* key_node = read_key(reader, from, in.path);
      if (key_node == nullptr) return false;
      const std::string_view key = key_node->value;
      std::size_t field = 0;
      while (field < record.fields.size() && record.fields[field].key.name != key) ++field;
      // An unknown key is not a fault: its position is noted and its whole value skipped.
      if (field == record.fields.size()) {
        in.positions.ignored_key(record.kind, key, *key_node);
        if (!reader.skip(from)) return false;
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << field;
      if ((seen & bit) != 0) return reader.fail(duplicate_field_message(key));
      seen |= bit;
      // The value's start is kept before the reader advances from, so known_key can revisit its
      // events afterwards.
      const Cursor value = from;
      const YamlPath field_path = in.path.entry(key);
      if (!record.fields[field].read(ValueInput{reader, from, field_path, in.positions}, out))
        return false;
      // Noted after the nested reader has run, so for a rule the keys of its when mapping are
      // filed before the when key itself.
      in.positions.known_key(reader, record.kind, record.fields[field].key.name, *key_node, value);
    }
  } else if (!is_empty_plain(node)) {
    return reader.fail(invalid_type(node, expected_struct(record.type_name)));
  }
  // Only the first missing required field in table order is reported, so a rule lacking both name
  // and when reports name.
  for (std::size_t field = 0; field < record.fields.size(); ++field)
    if (record.fields[field].key.required && (seen & (std::uint64_t{1} << field)) == 0)
      return reader.fail(missing_field_message(record.fields[field].key.name));
  return true;
}

// Reads a record (a mapping whose keys name fields); each known field's value is read by
// the field's own reader. Faults of the record as a whole (repeated or missing fields, and
// those its fields leave unlocated) are placed at the record.
template <typename Target>
bool read_record(const ValueInput& in, const Record<Target>& record, Target& out) {
  Cursor scratch;
  Cursor* from = nullptr;
  const YamlEvent* node = in.reader.begin_node(in.at, scratch, from);
  if (node == nullptr) return false;
  // Recorded before the entries, so keys of nested records find this rule as the last entry.
  in.positions.record_start(record.kind, *node);
  if (read_record_entries(in, *node, *from, record, out)) return true;
  in.reader.locate(*node, in.path);
  return false;
}

// An optional field is absent for a plain untagged null, or a plain `!!null` null; any
// other node is read by `read_present`.
template <typename T, typename ReadPresent>
bool read_optional(const ValueInput& in, std::optional<T>& out, ReadPresent read_present) {
  NodeReader& reader = in.reader;
  Cursor scratch;
  Cursor* from = reader.follow(in.at, scratch);
  if (from == nullptr) return false;
  const YamlEvent* node = reader.peek(*from);
  if (node == nullptr) return false;
  if (node->type == YamlEventType::Scalar && node->style == ScalarStyle::Plain) {
    // An explicit !!null tag must carry null text; a plain !!null with any other text fails
    // instead of being read as a present value.
    if (node->tag == kNullTag) {
      // Left unlocated: it is reported at the record holding the field.
      if (!is_null_text(node->value))
        return reader.fail(invalid_value_message(describe_string(node->value), kExpectedNull));
      // An absent value consumes its null event and leaves out as it was.
      return reader.next(*from) != nullptr;
    }
    // Null text that is quoted or carries another tag falls through and is read as present, so
    // read_text keeps a quoted null as a string.
    if (node->tag.empty() && is_null_text(node->value)) return reader.next(*from) != nullptr;
  }
  // Built in a temporary and moved into out only on success, so a failed read leaves out
  // unchanged.
  T value{};
  if (!read_present(in.from(*from), value)) return false;
  out = std::move(value);
  return true;
}

// Reads a sequence, each item by ReadItem, appending to out; a plain empty value is an empty list.
template <typename T, auto ReadItem>
bool read_list(const ValueInput& in, std::vector<T>& out) {
  NodeReader& reader = in.reader;
  Cursor scratch;
  Cursor* from = nullptr;
  const YamlEvent* node = reader.begin_node(in.at, scratch, from);
  if (node == nullptr) return false;
  auto read_items = [&]() -> bool {
    if (node->type != YamlEventType::SequenceStart) {
      if (is_empty_plain(*node)) return true;
      return reader.fail(invalid_type(*node, kExpectedSequence));
    }
    if (!reader.enter(*node)) return false;
    DepthScope scope(reader);
    for (std::size_t index = 0;; ++index) {
      const YamlEvent* event = reader.peek(*from);
      if (event == nullptr) return false;
      if (event->type == YamlEventType::SequenceEnd) return reader.next(*from) != nullptr;
      T item{};
      // Each item's path adds its zero-based index to the list's path.
      const YamlPath item_path = in.path.item(index);
      if (!ReadItem(ValueInput{reader, *from, item_path, in.positions}, item)) return false;
      out.push_back(std::move(item));
    }
  };
  // As in read_record, faults the items left unlocated are placed at the sequence node.
  if (read_items()) return true;
  reader.locate(*node, in.path);
  return false;
}

// The class whose member `Member` points at.
template <typename MemberPointer>
struct MemberOf;
// Splits a pointer to member T Class::* into its class, so field<&WhenConditions::tool, ...> takes
// a WhenConditions&.
template <typename Class, typename T>
struct MemberOf<T Class::*> {
  using Record = Class;
};
template <auto Member>
using RecordOf = typename MemberOf<decltype(Member)>::Record;

// A field whose value `Read` reads into the record's `Member`.
template <auto Member, auto Read>
bool field(const ValueInput& in, RecordOf<Member>& out) {
  return Read(in, out.*Member);
}

// An optional field: absent for null, else its value is read by `Read`.
template <auto Member, auto Read>
bool optional_field(const ValueInput& in, RecordOf<Member>& out) {
  return read_optional(in, out.*Member, Read);
}

// ---- values ------------------------------------------------------------------------------

bool read_text(const ValueInput& in, std::string& out) {
  Cursor scratch;
  Cursor* from = nullptr;
  const YamlEvent* node = in.reader.begin_node(in.at, scratch, from);
  if (node == nullptr) return false;
  // Any scalar's text is taken as written, so tool: 5 yields the text 5 rather than failing.
  if (node->type != YamlEventType::Scalar)
    return in.reader.fail_at(*node, in.path, invalid_type(*node, kExpectedString));
  out = node->value;
  return true;
}

// The list reader used for argument_from and session_has_input_from.
constexpr auto read_texts = read_list<std::string, read_text>;

// One text, read as a list of one, or a list of texts.
bool read_text_or_texts(const ValueInput& in, std::vector<std::string>& out) {
  const YamlEvent* next = in.reader.peek(in.at);
  if (next == nullptr) return false;
  if (next->type == YamlEventType::SequenceStart) return read_texts(in, out);
  // A single text becomes a list of one, so approval_from: user reads as [user].
  out.emplace_back();
  return read_text(in, out.back());
}

bool read_u32(const ValueInput& in, std::uint32_t& out) {
  NodeReader& reader = in.reader;
  Cursor scratch;
  Cursor* from = nullptr;
  const YamlEvent* node = reader.begin_node(in.at, scratch, from);
  if (node == nullptr) return false;
  // Plain scalars are parsed, as are literal blocks tagged as integers; a quoted "5" is not read
  // as a number.
  bool readable = node->type == YamlEventType::Scalar &&
                  (node->style == ScalarStyle::Plain ||
                   (node->style == ScalarStyle::Literal && node->tag == kIntTag));
  std::optional<std::uint64_t> number;
  if (readable) number = parse_unsigned(node->value);
  // Text that does not parse, or a node of another kind, fails as the wrong type; a number that
  // parses but exceeds 4294967295 fails as an out-of-range value.
  if (!number) return reader.fail_at(*node, in.path, invalid_type(*node, kExpectedU32));
  if (*number > std::numeric_limits<std::uint32_t>::max())
    return reader.fail_at(*node, in.path,
                          invalid_value_message(describe_integer(*number), kExpectedU32));
  out = static_cast<std::uint32_t>(*number);
  return true;
}

// One text, or a sequence of texts, as the scalar typing sees them: a plain 5 or true is
// no text here. The whole node is read first, so faults within it come before this one.
bool read_risk(const ValueInput& in, RiskCondition& out) {
  YamlValue value;
  if (!in.reader.read_value(in.at, in.path, /*strict=*/false, value)) return false;
  if (value.kind == YamlValue::Kind::String) {
    out.names = std::move(value.text);
    return true;
  }
  if (value.kind == YamlValue::Kind::Sequence) {
    RiskCondition::List names;
    for (YamlValue& item : value.items) {
      // The first item that is not text ends the loop, and the size check below then rejects the
      // whole list: [high, 3] collects one name of two.
      if (item.kind != YamlValue::Kind::String) break;
      names.push_back(std::move(item.text));
    }
    if (names.size() == value.items.size()) {
      out.names = std::move(names);
      return true;
    }
  }
  // Left unlocated: it is reported at the `when` mapping.
  return in.reader.fail(untagged_enum_message("RiskCondition"));
}

// The only spellings of an action, compared exactly, so Deny or DENY is unknown.
constexpr std::array<std::pair<std::string_view, PolicyAction>, 3> kActions = {
    {{"deny", PolicyAction::Deny},
     {"escalate", PolicyAction::Escalate},
     {"halt", PolicyAction::Halt}}};

std::optional<PolicyAction> action_named(std::string_view name) {
  for (const auto& [spelling, action] : kActions)
    if (spelling == name) return action;
  return std::nullopt;
}

bool unknown_action(NodeReader& reader, std::string_view name) {
  // All spellings are passed, so the message can name every valid choice.
  std::array<std::string_view, kActions.size()> spellings;
  for (std::size_t i = 0; i < kActions.size(); ++i) spellings[i] = kActions[i].first;
  return reader.fail(unknown_variant_message(name, spellings));
}

// The action is a scalar's text, or the name of a local tag on a node that holds nothing.
bool read_action_node(NodeReader& reader, const YamlEvent& node, PolicyAction& out) {
  if (is_local_tag(node.tag)) {
    // Drops the tag's leading character, so !escalate yields escalate.
    std::string_view name = std::string_view(node.tag).substr(1);
    std::optional<PolicyAction> action = action_named(name);
    // The name is checked before the node's shape, so an unknown tag fails as an unknown variant
    // even on a mapping.
    if (!action) return unknown_action(reader, name);
    if (node.type != YamlEventType::Scalar) return reader.fail(invalid_type(node, kExpectedUnit));
    // The tagged node must be a plain scalar holding null text, as in action: !halt with nothing
    // after it.
    if (node.style != ScalarStyle::Plain || !is_null_text(node.value))
      return reader.fail(invalid_value_message(describe_string(node.value), kExpectedNull));
    out = *action;
    return true;
  }
  // Without a local tag the node must be a scalar whose text is the action; a sequence or mapping
  // fails as not a tag.
  if (node.type != YamlEventType::Scalar) return reader.fail(invalid_type(node, kExpectedTag));
  std::optional<PolicyAction> action = action_named(node.value);
  if (!action) return unknown_action(reader, node.value);
  out = *action;
  return true;
}

bool read_action(const ValueInput& in, PolicyAction& out) {
  Cursor scratch;
  Cursor* from = nullptr;
  const YamlEvent* node = in.reader.begin_node(in.at, scratch, from);
  if (node == nullptr) return false;
  if (read_action_node(in.reader, *node, out)) return true;
  in.reader.locate(*node, in.path);
  return false;
}

// Any YAML, kept as it is written; a repeated key or an empty local tag is a fault.
bool read_params(const ValueInput& in, YamlValue& out) {
  return in.reader.read_value(in.at, in.path, /*strict=*/true, out);
}

// ---- argument conditions ------------------------------------------------------------------

// A scalar as a test's text: strings as written, numbers and booleans as their usual text.
std::optional<std::string> operand_text(const YamlValue& value) {
  // 32 characters hold any 64-bit integer and the shortest round-trip text of a double.
  char digits[32];
  switch (value.kind) {
    case YamlValue::Kind::String:
      return value.text;
    case YamlValue::Kind::Bool:
      return std::string(value.boolean ? "true" : "false");
    case YamlValue::Kind::Int:
      return std::string(digits, std::to_chars(digits, digits + 32, value.int_value).ptr);
    case YamlValue::Kind::UInt:
      return std::string(digits, std::to_chars(digits, digits + 32, value.uint_value).ptr);
    case YamlValue::Kind::Float:
      // to_chars without a format gives the shortest text that reads back to the same double, so
      // 0.1 stays 0.1.
      return std::string(digits, std::to_chars(digits, digits + 32, value.float_value).ptr);
    // Other kinds, such as null, sequences and mappings, have no text; callers turn this into a
    // type fault.
    default:
      return std::nullopt;
  }
}

std::optional<double> operand_number(const YamlValue& value) {
  switch (value.kind) {
    case YamlValue::Kind::Int:
      return static_cast<double>(value.int_value);
    case YamlValue::Kind::UInt:
      return static_cast<double>(value.uint_value);
    case YamlValue::Kind::Float:
      return value.float_value;
    default:
      return std::nullopt;
  }
}

// One test's operand: a number, a text, or a list of texts (one text counts as a list of one).
bool read_operand(NodeReader& reader, const YamlValue& value, ArgumentTest& test) {
  const std::string_view name = argument_test_name(test.kind);
  // Numeric tests accept only integers and floats, so a quoted "5" fails here.
  if (argument_test_takes_number(test.kind)) {
    std::optional<double> number = operand_number(value);
    if (!number)
      return reader.fail("argument test `" + std::string(name) +
                         "`: " + invalid_type_message(describe_value(value), "a number"));
    test.number = *number;
    return true;
  }
  // Each item is turned to text as a single operand would be, so [1, true] gives the texts 1 and
  // true.
  if (argument_test_takes_list(test.kind) && value.kind == YamlValue::Kind::Sequence) {
    for (const YamlValue& item : value.items) {
      std::optional<std::string> text = operand_text(item);
      if (!text)
        return reader.fail("argument test `" + std::string(name) +
                           "`: " + invalid_type_message(describe_value(item), kExpectedString));
      test.texts.push_back(std::move(*text));
    }
    return true;
  }
  std::optional<std::string> text = operand_text(value);
  if (!text)
    return reader.fail("argument test `" + std::string(name) +
                       "`: " + invalid_type_message(describe_value(value), kExpectedString));
  test.texts.push_back(std::move(*text));
  // Only matches carries a pattern, compiled here from its single text, so a bad expression fails
  // the load.
  if (test.kind != ArgumentTestKind::Matches) return true;
  std::string error;
  test.pattern = compile_argument_pattern(test.texts.front(), error);
  if (test.pattern == nullptr)
    return reader.fail("argument test `matches`: invalid regular expression " +
                       describe_string(test.texts.front()) + ": " + error);
  return true;
}

// `path: {test: operand, ...}`; tests of names no test has are kept aside, unused.
bool read_argument_condition(NodeReader& reader, const YamlValue& key, const YamlValue& tests,
                             ArgumentCondition& out) {
  // The key is taken as text, so a numeric key such as 0 is handed to parse_argument_path too.
  std::optional<std::string> path_text = operand_text(key);
  std::optional<std::vector<PathStep>> path;
  if (path_text) path = parse_argument_path(*path_text);
  // A key with no text form, such as a mapping, or text the path parser rejects, fails as not an
  // argument path.
  if (!path) return reader.fail(invalid_value_message(describe_value(key), "an argument path"));
  out.path_text = std::move(*path_text);
  out.path = std::move(*path);
  if (tests.kind == YamlValue::Kind::Null) return true;
  if (tests.kind != YamlValue::Kind::Mapping)
    return reader.fail("argument `" + out.path_text +
                       "`: " + invalid_type_message(describe_value(tests), "a map of tests"));
  // Mapping items alternate key and value, so the loop steps by two, and i + 1 < size never reads
  // past a key left without a value.
  for (std::size_t i = 0; i + 1 < tests.items.size(); i += 2) {
    std::optional<std::string> name = operand_text(tests.items[i]);
    std::optional<ArgumentTestKind> kind;
    if (name) kind = argument_test_from_name(*name);
    if (!kind) {
      // A name with no text form is recorded by its description, and the loop moves on to the next
      // test.
      out.ignored_tests.push_back(name.value_or(describe_value(tests.items[i])));
      continue;
    }
    ArgumentTest test;
    test.kind = *kind;
    if (!read_operand(reader, tests.items[i + 1], test)) return false;
    out.tests.push_back(std::move(test));
  }
  return true;
}

// A map from argument paths to their tests.
bool read_arguments(const ValueInput& in, std::vector<ArgumentCondition>& out) {
  YamlValue value;
  // Read strict, so a repeated path key fails before the map is walked.
  if (!in.reader.read_value(in.at, in.path, /*strict=*/true, value)) return false;
  if (value.kind == YamlValue::Kind::Null) return true;
  if (value.kind != YamlValue::Kind::Mapping)
    return in.reader.fail(
        invalid_type_message(describe_value(value), "a map of argument paths to tests"));
  for (std::size_t i = 0; i + 1 < value.items.size(); i += 2) {
    ArgumentCondition condition;
    if (!read_argument_condition(in.reader, value.items[i], value.items[i + 1], condition))
      return false;
    out.push_back(std::move(condition));
  }
  return true;
}

// ---- records: the keys of policy documents -----------------------------------------------
// Adding a key is one row in its record's table, with the function that reads its value.

constexpr Field<WindowCount> kWindowFields[] = {
    {{"count", true}, field<&WindowCount::count, read_u32>},
    {{"window_minutes", true}, field<&WindowCount::window_minutes, read_u32>},
};
// Both window keys are required, so a window missing either count or window_minutes fails.
constexpr Record<WindowCount> kWindow{PolicyRecord::Window, "WindowCount", kWindowFields};

bool read_window(const ValueInput& in, WindowCount& out) { return read_record(in, kWindow, out); }

// Every when key is optional, so an empty when mapping is accepted.
constexpr Field<WhenConditions> kWhenFields[] = {
    {{"tool", false}, optional_field<&WhenConditions::tool, read_text>},
    {{"category", false}, optional_field<&WhenConditions::category, read_text>},
    {{"traced_to", false}, optional_field<&WhenConditions::traced_to, read_text>},
    {{"risk", false}, optional_field<&WhenConditions::risk, read_risk>},
    {{"agent_id", false}, optional_field<&WhenConditions::agent_id, read_text>},
    {{"calls_in_window", false}, optional_field<&WhenConditions::calls_in_window, read_window>},
    {{"agent_failures_in_window", false},
     optional_field<&WhenConditions::agent_failures_in_window, read_window>},
    {{"arguments", false}, optional_field<&WhenConditions::arguments, read_arguments>},
    {{"argument_from", false}, optional_field<&WhenConditions::argument_from, read_texts>},
};
constexpr Record<WhenConditions> kWhen{PolicyRecord::When, "WhenConditions", kWhenFields};

bool read_when(const ValueInput& in, WhenConditions& out) { return read_record(in, kWhen, out); }

constexpr Field<RequiresConditions> kRequiresFields[] = {
    {{"session_has_input_from", false},
     optional_field<&RequiresConditions::session_has_input_from, read_texts>},
    {{"approval_from", false},
     optional_field<&RequiresConditions::approval_from, read_text_or_texts>},
};
constexpr Record<RequiresConditions> kRequires{PolicyRecord::Requires, "RequiresConditions",
                                               kRequiresFields};

bool read_requires(const ValueInput& in, RequiresConditions& out) {
  return read_record(in, kRequires, out);
}

// name comes first and is required, so it is the first missing key looked for in a rule.
constexpr Field<PolicyRule> kRuleFields[] = {
    {{"name", true}, field<&PolicyRule::name, read_text>},
    {{"description", false}, optional_field<&PolicyRule::description, read_text>},
    {{"when", true}, field<&PolicyRule::when, read_when>},
    {{"action", true}, field<&PolicyRule::action, read_action>},
    {{"severity", false}, optional_field<&PolicyRule::severity, read_text>},
    {{"message", false}, optional_field<&PolicyRule::message, read_text>},
    {{"requires", false}, optional_field<&PolicyRule::requires_, read_requires>},
    {{"params", false}, optional_field<&PolicyRule::params, read_params>},
};
constexpr Record<PolicyRule> kRule{PolicyRecord::Rule, "PolicyRule", kRuleFields};

bool read_rule(const ValueInput& in, PolicyRule& out) { return read_record(in, kRule, out); }

// The document is itself a record with one required key: a document without policies fails, and
// other top-level keys are only noted as ignored.
constexpr Field<std::vector<PolicyRule>> kDocumentFields[] = {
    {{"policies", true}, read_list<PolicyRule, read_rule>},
};
constexpr Record<std::vector<PolicyRule>> kDocument{PolicyRecord::Document, "PolicyDoc",
                                                    kDocumentFields};

// Key tables without readers, built at compile time for policy_keys.
constexpr auto kDocumentKeys = keys_of(kDocumentFields);
constexpr auto kRuleKeys = keys_of(kRuleFields);
constexpr auto kWhenKeys = keys_of(kWhenFields);
constexpr auto kRequiresKeys = keys_of(kRequiresFields);
constexpr auto kWindowKeys = keys_of(kWindowFields);

}  // namespace

bool read_policy_document(NodeReader& reader, std::vector<PolicyRule>& rules,
                          PolicyPositions* positions) {
  PositionRecorder recorder(positions);
  // The default cursor is where the document's root node is read from.
  Cursor root;
  const YamlPath path = YamlPath::root();
  return read_record(ValueInput{reader, root, path, recorder}, kDocument, rules);
}

}  // namespace mobrel::detail

namespace mobrel {

std::span<const PolicyKey> policy_keys(PolicyRecord record) {
  switch (record) {
    case PolicyRecord::Document:
      return detail::kDocumentKeys;
    case PolicyRecord::Rule:
      return detail::kRuleKeys;
    case PolicyRecord::When:
      return detail::kWhenKeys;
    case PolicyRecord::Requires:
      return detail::kRequiresKeys;
    case PolicyRecord::Window:
      return detail::kWindowKeys;
  }
  // Reached only for a value outside the enumerators, which has no keys.
  return {};
}

bool is_policy_key(PolicyRecord record, std::string_view name) {
  // An exact, case-sensitive comparison against the record's key table.
  for (const PolicyKey& key : policy_keys(record))
    if (key.name == name) return true;
  return false;
}

// Returns the first match: a rule with both calls_in_window and agent_failures_in_window has two
// window count entries, and the one read first is found.
const PolicyKeyPosition* RulePositions::find(PolicyRecord record, std::string_view key) const {
  for (const PolicyKeyPosition& found : keys)
    if (found.record == record && found.key == key) return &found;
  return nullptr;
}

}  // namespace mobrel
