// The operations of the C interface, made on an engine: the host's byte ranges read and
// checked, one engine operation, and the return code and texts the C interface hands out,
// byte for byte. The exports in libmobrel.so are these calls behind a handle and its
// thread's error slot; a C++ program that plays host calls (as `mobrel replay` does) makes
// them directly and sees exactly what a host would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mobrel.h"
#include "mobrel/engine.h"

namespace mobrel {

// A byte range as a host passes it: a pointer, null or not, and a length.
struct HostBytes {
  const std::uint8_t* ptr = nullptr;
  std::size_t len = 0;
};

// The range over a text's bytes (never null).
inline HostBytes host_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What a call answers: its return code (one of the MOBREL_* codes of mobrel.h) and the text
// it leaves for mobrel_last_error, if any (an error or a refused call's decision).
struct HostAnswer {
  std::int32_t code = MOBREL_OK;
  std::optional<std::string> text;
};

// {"error":"<message>"}, the message escaped as a JSON string.
std::string error_json(std::string_view message);

// A refused call's verdict: {"allowed":false,["outcome":"escalate",]"reason":...,"rule_id":...
// or null}
std::string decision_json(const Verdict& verdict);

// The decision of a call allowed under a person's approval:
// {"allowed":true,"approval_event_id":<id>}
std::string approved_decision_json(EventId approval_event);

// {"text":...,"trace_chain":[...][,"traced_arguments":[...]][,"viewer_url":...]}
std::string explanation_json(const Explanation& explanation);

// The engine mobrel_engine_new_with_options makes of the host's options, or the error JSON
// it leaves: {"error":"<message>"}.
std::variant<Engine, std::string> engine_from_options(HostBytes options);

// The calls, in the order of mobrel.h. Out-values are written only where the C interface
// writes them. Checks of the engine handle and of out-pointers are the C interface's own.
class HostCalls {
 public:
  // `lock`, when given, is held around each engine operation, and not while the host's
  // bytes are read.
  explicit HostCalls(Engine& engine, std::mutex* lock = nullptr) : engine_(engine), lock_(lock) {}

  HostAnswer load_policies_yaml(HostBytes yaml);
  HostAnswer ingest(HostBytes content, std::uint32_t trust_level, HostBytes metadata,
                    std::uint64_t& event_id);
  HostAnswer register_tool(HostBytes name, HostBytes definition);
  HostAnswer propose(HostBytes tool, HostBytes params, HostBytes call_text,
                     const std::uint64_t* input_sources, std::size_t input_sources_len,
                     std::uint64_t& event_id);
  HostAnswer record_result(std::uint64_t call_event_id, HostBytes output, std::int32_t status,
                           std::uint64_t& event_id);
  HostAnswer approve(std::uint64_t call_event_id, std::uint32_t trust_level, HostBytes approver,
                     std::uint64_t& event_id);
  HostAnswer set_label(std::uint64_t event_id, HostBytes label);
  HostAnswer is_traced(std::uint64_t event_id, HostBytes label, std::int32_t& traced);
  // On success the explanation's JSON text is in `explanation`.
  HostAnswer explain(std::uint64_t event_id, std::string& explanation);

 private:
  std::unique_lock<std::mutex> lock() const {
    return lock_ ? std::unique_lock<std::mutex>(*lock_) : std::unique_lock<std::mutex>();
  }

  Engine& engine_;
  std::mutex* lock_;
};

}  // namespace mobrel
