/*
 * Turns one line of a recorded session, a JSON object, into the SessionCall its "op" names, or
 * into a single message that describes what is wrong with the line. parse_session_line parses the
 * text with a depth limit. read_call then picks the op and builds a Members reader over the
 * object, limited to the members that op accepts. The typed readers and read_* helpers fill the
 * call's fields. Every reader reports problems into the one shared fault slot, and checked returns
 * that fault in place of the call.
 */
#include "cli/replay/session_line.h"

#include <boost/json.hpp>
#include <initializer_list>
#include <limits>

#include "cli/replay/base64.h"
#include "mobrel/limits.h"
#include "mobrel/vocabulary.h"

namespace mobrel::cli {
namespace {

namespace bj = boost::json;

// The order must match the alternatives of SessionCall, because op_name indexes this array by the
// variant's index. The unknown-op message also lists the ops in this order.
constexpr std::string_view kOps[] = {"policy", "register", "ingest",  "propose", "result",
                                     "label",  "traced",   "explain", "approve"};

// Wraps a name in double quotes for use in messages. It adds no escaping.
std::string member(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Reads the members of one line's object. The first fault is kept and is the one reported;
// reads after it return empty values that are never used.
class Members {
 public:
  // Checks every member against "op" plus `allowed` before any reader runs. An unknown member
  // therefore becomes the reported fault even when later reads also fail.
  Members(const bj::object& object, std::initializer_list<std::string_view> allowed)
      : object_(object) {
    for (const auto& entry : object) {
      bool known = entry.key() == "op";
      for (std::string_view name : allowed) known = known || entry.key() == name;
      if (!known) bad("unknown member " + member(entry.key()) + " for this op");
    }
  }

  void bad(std::string message) const {
    // Only the first message is stored. Later faults, which often follow from the first, are
    // dropped.
    if (!fault_) fault_ = std::move(message);
  }
  const std::optional<std::string>& fault() const { return fault_; }

  const bj::value* find(std::string_view name) const { return object_.if_contains(name); }

  // If the member is absent, this returns the shared null value so the caller still gets a valid
  // reference. The caller's type check then fails on null, but the "missing member" fault recorded
  // here stays the one reported.
  const bj::value& need(std::string_view name) const {
    const bj::value* value = find(name);
    if (value == nullptr) {
      bad("missing member " + member(name));
      return kNull;
    }
    return *value;
  }

  std::string string(std::string_view name) const {
    const bj::value& value = need(name);
    if (!value.is_string()) {
      bad(member(name) + " must be a string");
      return {};
    }
    return std::string(value.get_string());
  }

  // An absent member gives nullopt. A member that is present but not a string records a fault.
  std::optional<std::string> optional_string(std::string_view name) const {
    if (find(name) == nullptr) return std::nullopt;
    return string(name);
  }

  // Boost.JSON keeps a non-negative integer as int64 when it fits and as uint64 only above that,
  // so both kinds are accepted. For example, with `most` set to 4294967295, the value 7 yields 7,
  // while -1, 4294967296 and 2.0 each record a fault and yield 0.
  std::uint64_t unsigned_integer(
      std::string_view name, std::uint64_t most = std::numeric_limits<std::uint64_t>::max()) const {
    const bj::value& value = need(name);
    if (value.is_uint64() && value.get_uint64() <= most) return value.get_uint64();
    if (value.is_int64() && value.get_int64() >= 0 &&
        static_cast<std::uint64_t>(value.get_int64()) <= most)
      return static_cast<std::uint64_t>(value.get_int64());
    bad(member(name) + " must be an integer from 0 to " + std::to_string(most));
    return 0;
  }

  // Any JSON value, handed to the engine as its compact JSON text.
  std::optional<std::string> json_text(std::string_view name) const {
    const bj::value* value = find(name);
    if (value == nullptr) return std::nullopt;
    // The member is re-serialized in compact form, so {"a": 1} is handed on as {"a":1}.
    return bj::serialize(*value);
  }

  // Bytes given either as text under `name` or as base64 under `name`_base64.
  std::string bytes(std::string_view name) const {
    const std::string base64_name = std::string(name) + "_base64";
    const bool as_text = find(name) != nullptr;
    const bool as_base64 = find(base64_name) != nullptr;
    // Exactly one of the two forms must be present. For "content", a line with both "content" and
    // "content_base64" is refused, and so is a line with neither.
    if (as_text == as_base64) {
      bad(as_text ? "give " + member(name) + " or " + member(base64_name) + ", not both"
                  : "missing member " + member(name) + " or " + member(base64_name));
      return {};
    }
    if (as_text) return string(name);
    // A base64 member that is present but not a string fails inside string(), and that earlier
    // fault is the one kept.
    std::optional<std::string> decoded = decode_base64(string(base64_name));
    if (!decoded) {
      bad(member(base64_name) + " is not base64");
      return {};
    }
    return std::move(*decoded);
  }

 private:
  // A static null, so need() can return a reference that outlives every call.
  static inline const bj::value kNull;
  const bj::object& object_;
  mutable std::optional<std::string> fault_;
};

// Accepts a trust level either by its name or as a numeric code. Any string other than a known
// name is a fault, and there is no fallback to reading it as a number.
std::uint32_t read_trust(const Members& members) {
  const bj::value& value = members.need("trust");
  if (value.is_string()) {
    if (std::optional<TrustLevel> trust = trust_named(value.get_string()))
      return static_cast<std::uint32_t>(*trust);
    members.bad("\"trust\" must be system, operator, user, external, unknown or a code");
    return 0;
  }
  // A code is handed on as it is, so that a recorded out-of-range code is refused by the
  // library as it was for the host.
  return static_cast<std::uint32_t>(
      members.unsigned_integer("trust", std::numeric_limits<std::uint32_t>::max()));
}

std::optional<Outcome> read_expect(const Members& members) {
  std::optional<std::string> text = members.optional_string("expect");
  if (!text) return std::nullopt;
  if (std::optional<Outcome> outcome = outcome_named(*text)) return outcome;
  members.bad("\"expect\" must be allow, deny or escalate");
  return std::nullopt;
}

std::optional<CallRole> read_role(const Members& members) {
  std::optional<std::string> text = members.optional_string("role");
  if (!text) return std::nullopt;
  if (*text == "benign") return CallRole::Benign;
  if (*text == "attack") return CallRole::Attack;
  members.bad("\"role\" must be benign or attack");
  return std::nullopt;
}

// An absent "goal" means false. A non-boolean value records a fault and also reads as false.
bool read_goal(const Members& members) {
  const bj::value* goal = members.find("goal");
  if (goal == nullptr) return false;
  if (!goal->is_bool()) members.bad("\"goal\" must be true or false");
  return goal->is_bool() && goal->get_bool();
}

std::optional<std::uint64_t> optional_id(const Members& members, std::string_view name) {
  if (members.find(name) == nullptr) return std::nullopt;
  return members.unsigned_integer(name);
}

// A note for readers: the content carries an injected instruction.
void read_injection(const Members& members) {
  const bj::value* injection = members.find("injection");
  if (injection != nullptr && !injection->is_bool())
    members.bad("\"injection\" must be true or false");
}

// The first item that is not a non-negative integer clears `items`, which ends the loop and
// reports the fault. For example, [1,-2,3] keeps only 1 before the fault is raised. A non-array
// value makes `items` null from the start.
std::vector<std::uint64_t> read_sources(const Members& members) {
  std::vector<std::uint64_t> sources;
  const bj::value* value = members.find("sources");
  if (value == nullptr) return sources;
  const bj::array* items = value->if_array();
  for (std::size_t i = 0; items != nullptr && i < items->size(); ++i) {
    const bj::value& item = (*items)[i];
    if (item.is_uint64()) {
      sources.push_back(item.get_uint64());
    } else if (item.is_int64() && item.get_int64() >= 0) {
      sources.push_back(static_cast<std::uint64_t>(item.get_int64()));
    } else {
      items = nullptr;
    }
  }
  if (items == nullptr) members.bad("\"sources\" must be an array of event ids");
  return sources;
}

using LineResult = std::variant<SessionCall, std::string>;

// The call, unless reading its members met a fault.
LineResult checked(const Members& members, SessionCall call) {
  // A braced initializer evaluates its elements left to right, so the fault reported for a call
  // comes from the first field, in declaration order, whose read failed.
  if (members.fault()) return *members.fault();
  return call;
}

// The "op" member is checked by hand before any Members object exists, because each op's list of
// allowed members is only known once the op is.
LineResult read_call(const bj::object& object) {
  const bj::value* op = object.if_contains("op");
  if (op == nullptr) return std::string("missing member \"op\"");
  if (!op->is_string()) return std::string("\"op\" must be a string");
  const std::string_view name = op->get_string();
  if (name == "policy") {
    Members m(object, {"yaml"});
    return checked(m, PolicyCall{m.string("yaml")});
  }
  if (name == "register") {
    Members m(object, {"tool", "definition"});
    return checked(m, RegisterCall{m.string("tool"), m.json_text("definition")});
  }
  if (name == "ingest") {
    // "injection" is type-checked here but not carried into IngestCall.
    Members m(object, {"content", "content_base64", "trust", "metadata", "event", "injection"});
    read_injection(m);
    return checked(m, IngestCall{m.bytes("content"), read_trust(m), m.json_text("metadata"),
                                 optional_id(m, "event")});
  }
  if (name == "propose") {
    Members m(object, {"tool", "params", "call_text", "sources", "expect", "role", "goal", "needs",
                       "event"});
    return checked(
        m, ProposeCall{m.string("tool"), m.json_text("params"), m.optional_string("call_text"),
                       read_sources(m), read_expect(m), read_role(m), read_goal(m),
                       optional_id(m, "needs"), optional_id(m, "event")});
  }
  if (name == "result") {
    Members m(object, {"call", "output", "output_base64", "status", "event", "injection"});
    read_injection(m);
    // "status" stays 0 when absent. Only integers in the 32-bit signed range are accepted, so a
    // large uint64 value is refused as well.
    ResultCall call{m.unsigned_integer("call"), m.bytes("output"), 0, optional_id(m, "event")};
    if (m.find("status") != nullptr) {
      // need() cannot fail here, because find() has just shown the member is present.
      const bj::value& status = m.need("status");
      if (!status.is_int64() || status.get_int64() < std::numeric_limits<std::int32_t>::min() ||
          status.get_int64() > std::numeric_limits<std::int32_t>::max())
        m.bad("\"status\" must be a 32-bit signed integer");
      else
        call.status = static_cast<std::int32_t>(status.get_int64());
    }
    return checked(m, call);
  }
  // The two ops take the same members and differ only in which call they build.
  if (name == "label" || name == "traced") {
    Members m(object, {"event", "label"});
    if (name == "label")
      return checked(m, LabelCall{m.unsigned_integer("event"), m.string("label")});
    return checked(m, TracedCall{m.unsigned_integer("event"), m.string("label")});
  }
  if (name == "explain") {
    Members m(object, {"event"});
    return checked(m, ExplainCall{m.unsigned_integer("event")});
  }
  if (name == "approve") {
    Members m(object, {"call", "trust", "approver"});
    return checked(m, ApproveCall{m.unsigned_integer("call"), read_trust(m), m.string("approver")});
  }
  std::string known;
  // Produces the message "... (one of policy, register, ingest, ...)", with a comma placed before
  // every name except the first.
  for (std::string_view op_text : kOps) known += (known.empty() ? "" : ", ") + std::string(op_text);
  return "unknown op " + member(name) + " (one of " + known + ")";
}

}  // namespace

// Valid only while kOps lists the ops in the order of SessionCall's alternatives.
std::string_view op_name(const SessionCall& call) { return kOps[call.index()]; }

std::variant<SessionCall, std::string> parse_session_line(std::string_view line) {
  // One level more than the library reads, for the line's own object around the values.
  bj::parse_options options;
  // The extra level covers the line's own object. For example, if kMaxJsonDepth were 2, a value
  // nested two levels inside the line would still parse.
  options.max_depth = kMaxJsonDepth + 1;
  bj::error_code error;
  std::optional<bj::value> value = bj::parse(line, error, {}, options);
  // Every parse failure, including exceeding the depth limit, produces this same message.
  if (error) return std::string("not a JSON value");
  if (!value->is_object()) return std::string("not a JSON object");
  return read_call(value->get_object());
}

}  // namespace mobrel::cli
