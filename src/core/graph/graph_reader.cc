/*
 * Parses one JSON line per event of a graph file into a GraphLine, rejecting anything but the
 * exact expected members. FieldReader wraps one object: each typed getter takes a member, marks
 * its name used, checks its type and range, and records a message on the first fault, after which
 * every later getter returns a default without looking. parse_graph_line reads the common members,
 * then the payload members chosen by kind, then rejects any member left unread. GraphReader::next
 * feeds lines from its stream through it, counting them, and stops for good at the first malformed
 * line.
 */
#include "mobrel/graph/graph_reader.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <limits>
#include <optional>
#include <set>

#include "util/hex.h"

namespace mobrel {
namespace {

// Reads the members of one object, remembering which were used, and keeps the first fault.
class FieldReader {
 public:
  explicit FieldReader(const boost::json::object& object) : object_(object) {}

  const std::string& error() const { return error_; }
  bool ok() const { return error_.empty(); }

  // Boost.JSON keeps a non-negative integer as int64 when it fits and as uint64 above that, so
  // both are accepted; a negative, a fraction or a value above max fails, e.g. 256 with max 255.
  std::uint64_t unsigned_field(std::string_view name,
                               std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
    const boost::json::value* value = take(name);
    // take has already recorded the fault, so callers check ok() before using the returned 0.
    if (!value) return 0;
    std::optional<std::uint64_t> number;
    if (value->is_uint64()) number = value->get_uint64();
    if (value->is_int64() && value->get_int64() >= 0)
      number = static_cast<std::uint64_t>(value->get_int64());
    // The comma expression records the fault and then returns 0.
    if (!number || *number > max) return fail(name, "an unsigned integer in range"), 0;
    return *number;
  }

  std::int32_t int32_field(std::string_view name) {
    const boost::json::value* value = take(name);
    if (!value) return 0;
    // Only int64 is accepted, since anything stored as uint64 already lies above the int32 range;
    // a number written as 1.0 fails too.
    if (!value->is_int64() || value->get_int64() < std::numeric_limits<std::int32_t>::min() ||
        value->get_int64() > std::numeric_limits<std::int32_t>::max())
      return fail(name, "a 32-bit integer"), 0;
    return static_cast<std::int32_t>(value->get_int64());
  }

  std::string text_field(std::string_view name) {
    const boost::json::value* value = take(name);
    if (!value) return {};
    if (!value->is_string()) return fail(name, "a string"), std::string();
    return std::string(value->get_string());
  }

  Digest digest_field(std::string_view name) {
    Digest out{};
    std::string hex = text_field(name);
    // A missing or non-string member keeps its earlier fault and the hex is not read.
    if (!ok()) return out;
    if (!read_hex(hex, out)) return fail(name, "64 lower-case hex digits"), out;
    return out;
  }

  std::vector<std::uint64_t> id_list_field(std::string_view name) {
    std::vector<std::uint64_t> out;
    const boost::json::value* value = take(name);
    if (!value) return out;
    if (!value->is_array()) return fail(name, "an array of ids"), out;
    // One bad item fails the whole list, returning the ids read before it: [1, -2, 3] yields {1}
    // along with the fault.
    for (const boost::json::value& item : value->get_array()) {
      if (item.is_uint64()) {
        out.push_back(item.get_uint64());
      } else if (item.is_int64() && item.get_int64() >= 0) {
        out.push_back(static_cast<std::uint64_t>(item.get_int64()));
      } else {
        return fail(name, "an array of ids"), out;
      }
    }
    return out;
  }

  std::vector<std::string> text_list_field(std::string_view name) {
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

  // Every member must have been read: an unknown member means the line was edited.
  void expect_no_others() {
    // After an earlier fault nothing is checked, so the message still names the first fault;
    // otherwise the first unread member in object order is reported.
    if (!ok()) return;
    for (const auto& member : object_)
      if (!used_.contains(std::string(member.key()))) {
        error_ = "unexpected member \"" + std::string(member.key()) + "\"";
        return;
      }
  }

 private:
  const boost::json::value* take(std::string_view name) {
    if (!ok()) return nullptr;
    // Once a fault is recorded nothing is looked up or marked, which does no harm because
    // expect_no_others then does nothing.
    used_.emplace(name);
    const boost::json::value* value = object_.if_contains(name);
    if (!value) error_ = "missing member \"" + std::string(name) + "\"";
    return value;
  }

  void fail(std::string_view name, std::string_view expected) {
    // Later faults are dropped so that the message names the earliest problem.
    if (ok()) error_ = "member \"" + std::string(name) + "\" is not " + std::string(expected);
  }

  const boost::json::object& object_;
  std::set<std::string, std::less<>> used_;
  std::string error_;
};

// Bounds members stored into 32-bit fields, so the static_casts below never truncate.
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

TextList read_text_list(FieldReader& fields, std::string_view name, TextPool& texts) {
  const std::vector<std::string> items = fields.text_list_field(name);
  // The views borrow from items, which stays alive until intern_list returns.
  const std::vector<std::string_view> views(items.begin(), items.end());
  return texts.intern_list(views);
}

// Any kind other than content and tool_call is read as a tool result; parse_graph_line has already
// rejected unknown kinds. Each branch reads exactly its kind's members, so a member of another
// kind is reported as unexpected.
EventPayload read_payload(FieldReader& fields, std::string_view kind, TextPool& texts) {
  if (kind == "content") {
    ContentPayload p;
    p.channel = texts.intern(fields.text_field("channel"));
    p.sender = texts.intern(fields.text_field("sender"));
    // Values above 255 fail instead of being narrowed.
    p.trust = static_cast<TrustLevel>(fields.unsigned_field("trust", 255));
    p.content_len = static_cast<std::uint32_t>(fields.unsigned_field("content_len", kMax32));
    p.content_hash = fields.digest_field("content_hash");
    return p;
  }
  if (kind == "tool_call") {
    ToolCallPayload p;
    p.tool = texts.intern(fields.text_field("tool"));
    p.param_keys = read_text_list(fields, "param_keys", texts);
    p.call_text = texts.intern(fields.text_field("call_text"));
    p.params_len = static_cast<std::uint32_t>(fields.unsigned_field("params_len", kMax32));
    p.params_hash = fields.digest_field("params_hash");
    return p;
  }
  ToolResultPayload p;
  p.tool = texts.intern(fields.text_field("tool"));
  p.output_len = static_cast<std::uint32_t>(fields.unsigned_field("output_len", kMax32));
  // No bound is given, so any unsigned 64-bit value is accepted.
  p.reserved = fields.unsigned_field("reserved");
  p.status = fields.int32_field("status");
  p.output_hash = fields.digest_field("output_hash");
  return p;
}

}  // namespace

std::variant<GraphLine, std::string> parse_graph_line(std::string_view line, TextPool& texts) {
  boost::system::error_code ec;
  boost::json::value document = boost::json::parse(line, ec);
  if (ec) return "not JSON (" + ec.message() + ")";
  if (!document.is_object()) return std::string("not a JSON object");
  FieldReader fields(document.get_object());

  GraphLine out;
  out.id = fields.unsigned_field("id");
  std::string kind = fields.text_field("kind");
  // Checked only when kind was read; otherwise the earlier fault is returned at the end.
  if (fields.ok() && kind != "content" && kind != "tool_call" && kind != "tool_result")
    return "unknown kind \"" + kind + "\"";
  out.timestamp_ms = fields.unsigned_field("timestamp_ms");
  out.version = static_cast<std::uint32_t>(fields.unsigned_field("version", kMax32));
  out.inputs_run = fields.unsigned_field("inputs_run");
  out.inputs = fields.id_list_field("inputs");
  // The payload is read only while there is no fault, since its branch depends on a valid kind.
  if (fields.ok()) out.payload = read_payload(fields, kind, texts);
  out.integrity = fields.digest_field("integrity");
  fields.expect_no_others();
  if (!fields.ok()) return fields.error();
  return out;
}

std::optional<NumberedLine> GraphReader::next() {
  // Once fault_ is set every call returns nothing; number_ rises before parsing, so the fault
  // carries the number of the line that failed.
  if (fault_ || !std::getline(in_, text_)) return std::nullopt;
  ++number_;
  auto parsed = parse_graph_line(text_, texts_);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    fault_ = MalformedLine{number_, std::move(*error)};
    return std::nullopt;
  }
  return NumberedLine{std::move(std::get<GraphLine>(parsed)), number_};
}

}  // namespace mobrel
