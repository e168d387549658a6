// Decodes the bytes into a short program of calls of the exports, with NULL pointers,
// boundary lengths, ids that were issued, never issued or lie in the future, labels and
// policy documents, and checks the header's promises after every call: return codes in the
// documented set, out-parameters written exactly when they should be, dense event ids, and
// a slot text that is a JSON object whenever one is set.
#include <algorithm>
#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "mobrel.h"

namespace {

constexpr std::size_t kLimit = 1048576;
constexpr std::uint64_t kUnwritten = 0xdeadbeefcafef00dULL;

void check(bool condition) {
  if (!condition) std::abort();
}

// A buffer larger than any accepted range, for the boundary lengths.
const std::uint8_t* big_buffer() {
  static std::vector<std::uint8_t>* buffer = new std::vector<std::uint8_t>(kLimit + 1, 'a');
  return buffer->data();
}

class Program {
 public:
  explicit Program(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool done() const { return at_ >= bytes_.size(); }
  std::uint8_t byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  std::uint64_t number() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | byte();
    return value;
  }
  // A range: NULL or not, with a short length taken from the program, 0, the limit, or
  // one past it.
  struct Range {
    const std::uint8_t* ptr;
    std::size_t len;
  };
  Range range() {
    const std::uint8_t how = byte();
    switch (how % 8) {
      case 0:
        return {nullptr, 0};
      case 1:
        return {nullptr, static_cast<std::size_t>(byte()) + 1};
      case 2:
        return {big_buffer(), kLimit};
      case 3:
        return {big_buffer(), kLimit + 1};
      default: {
        const std::size_t len = std::min<std::size_t>(byte(), bytes_.size() - at_);
        Range r{bytes_.data() + at_, len};
        at_ += len;
        return r;
      }
    }
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Takes the slot; checks that it holds a JSON object when it is set.
bool take_slot(boost::json::object* out = nullptr) {
  std::uint8_t* ptr = nullptr;
  std::size_t len = 0;
  const std::int32_t code = mobrel_last_error(&ptr, &len);
  check(code == 0 || code == -5);
  if (code == -5) {
    check(ptr == nullptr && len == 0);
    return false;
  }
  check(ptr != nullptr && len > 0);
  boost::system::error_code error;
  boost::json::value value =
      boost::json::parse(std::string_view(reinterpret_cast<char*>(ptr), len), error);
  check(!error && value.is_object());
  if (out) *out = value.get_object();
  mobrel_free_string(ptr, len);
  return true;
}

// The slot after a call that returned `code`: empty on success (but for a call allowed under
// an approval, when `approvals` holds the approvals given: the approval it used), an
// {"error":...} text or nothing on -1, a decision on -2 and -3, {"error":...} on -5.
void check_slot_after(std::int32_t code, const std::vector<std::uint64_t>* approvals = nullptr) {
  boost::json::object slot;
  const bool set = take_slot(&slot);
  if (code == 0 && set) {
    check(approvals != nullptr && slot.size() == 2 && slot["allowed"] == true);
    const boost::json::value* used = slot.if_contains("approval_event_id");
    check(used != nullptr && used->is_number());
    const std::uint64_t id = used->to_number<std::uint64_t>();
    check(std::find(approvals->begin(), approvals->end(), id) != approvals->end());
  }
  if (code == -5) check(set && slot.size() == 1 && slot.contains("error"));
  if (code == -1 && set) check(slot.size() == 1 && slot.contains("error"));
  if (code == -2 || code == -3) {
    check(set && slot.contains("allowed") && slot["allowed"] == false);
    check(slot.contains("outcome") == (code == -3));
  }
}

struct Session {
  MobrelEngine* engine = nullptr;
  std::uint64_t next_id = 0;
  std::vector<std::uint64_t> escalated;  // calls answered MOBREL_ESCALATED, latest last
  std::vector<std::uint64_t> approved;   // calls approved
  std::vector<std::uint64_t> approvals;  // the approvals' own events
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Program program({data, size});
  Session sessions[2];
  sessions[0].engine = mobrel_engine_new();
  check(!take_slot());
  for (int steps = 0; steps < 64 && !program.done(); ++steps) {
    const std::uint8_t op = program.byte();
    Session& s = sessions[(op >> 4) & 1];
    // A NULL handle now and then, and whenever the session has none.
    MobrelEngine* engine = (op & 0x20) ? nullptr : s.engine;
    std::uint64_t out = kUnwritten;
    // An id: issued, the next one, in the future, or any number.
    const auto some_id = [&]() -> std::uint64_t {
      switch (program.byte() % 4) {
        case 0:
          return s.next_id == 0 ? 0 : s.next_id - 1;
        case 1:
          return s.next_id;
        case 2:
          return s.next_id + program.byte();
        default:
          return program.number();
      }
    };
    const auto recorded = [&](std::int32_t code, bool writes,
                              const std::vector<std::uint64_t>* approvals = nullptr) {
      if (writes) {
        check(out == s.next_id);  // dense ids, in call order
        ++s.next_id;
      } else {
        check(out == kUnwritten);
      }
      check_slot_after(code, approvals);
    };
    switch (op % 13) {
      case 0:
        if (s.engine == nullptr) {
          s = Session{};
          s.engine = mobrel_engine_new();
          check(!take_slot());
        }
        break;
      case 1:
        mobrel_engine_free(s.engine);  // NULL does nothing
        s.engine = nullptr;
        break;
      case 2: {
        std::uint8_t* ptr = nullptr;
        std::size_t len = 0;
        check(mobrel_last_error((op & 0x40) ? nullptr : &ptr, &len) != 0 || ptr != nullptr);
        if (ptr) mobrel_free_string(ptr, len);
        break;
      }
      case 3:
        mobrel_free_string(nullptr, program.byte());
        break;
      case 4: {
        auto yaml = program.range();
        const std::int32_t code = mobrel_load_policies_yaml(engine, yaml.ptr, yaml.len);
        check(code == 0 || code == -1);
        check_slot_after(code);
        break;
      }
      case 5: {
        auto content = program.range();
        const std::uint32_t trust = program.byte() % 7;
        auto metadata = program.range();
        const std::int32_t code =
            mobrel_ingest(engine, content.ptr, content.len, trust, metadata.ptr, metadata.len,
                          (op & 0x40) ? nullptr : &out);
        check(code == 0 || code == -1);
        if (engine)
          recorded(code, code == 0);
        else
          check(code == -1), check_slot_after(code);
        break;
      }
      case 6: {
        auto name = program.range();
        auto definition = program.range();
        const std::int32_t code =
            mobrel_register_tool(engine, name.ptr, name.len, definition.ptr, definition.len);
        check(code == 0 || code == -1);
        check_slot_after(code);
        break;
      }
      case 7: {
        auto tool = program.range();
        auto params = program.range();
        auto call_text = program.range();
        std::uint64_t sources[4] = {some_id(), some_id(), some_id(), some_id()};
        const std::uint8_t list = program.byte();
        const std::size_t count = list % 4 == 3 ? 1025 : list % 5;
        const std::uint64_t* list_ptr = list & 0x80 ? nullptr : sources;
        const std::int32_t code = mobrel_propose(
            engine, tool.ptr, tool.len, params.ptr, params.len, call_text.ptr, call_text.len,
            count <= 4 ? list_ptr : nullptr, count, (op & 0x40) ? nullptr : &out);
        check(code == 0 || code == -1 || code == -2 || code == -3);
        if (engine) {
          recorded(code, code != -1, &s.approvals);
          if (code == -3) s.escalated.push_back(s.next_id - 1);
        } else {
          check(code == -1), check_slot_after(code);
        }
        break;
      }
      case 8: {
        const std::uint64_t call = some_id();
        auto output = program.range();
        const std::int32_t code = mobrel_record_result(engine, call, output.ptr, output.len,
                                                       static_cast<std::int32_t>(program.number()),
                                                       (op & 0x40) ? nullptr : &out);
        check(code == 0 || code == -1);
        if (engine)
          recorded(code, code == 0);
        else
          check(code == -1), check_slot_after(code);
        break;
      }
      case 9: {
        const std::uint64_t id = some_id();
        auto label = program.range();
        const std::int32_t code = mobrel_set_label(engine, id, label.ptr, label.len);
        check(code == (engine ? 0 : -1));
        check_slot_after(code);
        break;
      }
      case 10: {
        const std::uint64_t id = some_id();
        auto label = program.range();
        std::int32_t traced = -7;
        const std::int32_t code =
            mobrel_is_traced(engine, id, label.ptr, label.len, (op & 0x40) ? nullptr : &traced);
        check(code == 0 || code == -1);
        check(code == 0 ? (traced == 0 || traced == 1) : traced == -7);
        check_slot_after(code);
        break;
      }
      case 11: {
        // Mostly a call that was escalated (now and then one approved before), else any id.
        const std::uint8_t pick = program.byte();
        const std::uint64_t call = (pick & 1) && !s.escalated.empty()
                                       ? s.escalated[(pick >> 1) % s.escalated.size()]
                                       : some_id();
        const std::uint32_t trust = program.byte() % 6;
        auto approver = program.range();
        const std::int32_t code = mobrel_approve(engine, call, trust, approver.ptr, approver.len,
                                                 (op & 0x40) ? nullptr : &out);
        check(code == 0 || code == -1 || code == -5);
        const bool was_escalated =
            std::find(s.escalated.begin(), s.escalated.end(), call) != s.escalated.end();
        const bool was_approved =
            std::find(s.approved.begin(), s.approved.end(), call) != s.approved.end();
        // Only an escalated call not approved before, by user or operator, with a handle and
        // an out-parameter, is approved; an id no event has is named as such.
        if (code == 0)
          check(engine && (op & 0x40) == 0 && was_escalated && !was_approved &&
                (trust == 1 || trust == 2));
        if (code == -5) check(engine && call >= s.next_id);
        if (!engine) check(code == -1);
        if (engine) {
          recorded(code, code == 0);
        } else {
          check(out == kUnwritten);
          check_slot_after(code);
        }
        if (code == 0) {
          s.approved.push_back(call);
          s.approvals.push_back(out);
        }
        break;
      }
      default: {
        const std::uint64_t id = some_id();
        std::uint8_t* ptr = reinterpret_cast<std::uint8_t*>(&out);
        std::size_t len = 12345;
        const std::int32_t code = mobrel_explain(engine, id, (op & 0x40) ? nullptr : &ptr, &len);
        check(code == 0 || code == -1 || code == -5);
        check(code == -5 ? id >= s.next_id : true);
        if (code == 0) {
          check(id < s.next_id && len > 0);
          boost::system::error_code error;
          boost::json::value value =
              boost::json::parse(std::string_view(reinterpret_cast<char*>(ptr), len), error);
          check(!error && value.is_object() && value.get_object().contains("trace_chain"));
          mobrel_free_string(ptr, len);
        } else {
          check(len == 12345);
        }
        boost::json::object slot;
        const bool set = take_slot(&slot);
        check(set == (code == -5));
        break;
      }
    }
  }
  for (Session& s : sessions) mobrel_engine_free(s.engine);
  return 0;
}
