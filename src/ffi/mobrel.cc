// The exports: each clears the thread's slot, checks the handle and out-pointers,
// makes its call (mobrel/host_calls.h) with the handle's lock held around the engine
// operation, and leaves the call's text in the slot.
#include "mobrel.h"

#include <string>

#include "ffi/error_slot.h"
#include "ffi/handle.h"
#include "mobrel/host_calls.h"

using namespace mobrel;
using namespace mobrel::ffi;

namespace {

// Wraps the message as error JSON in the slot, e.g. {"error":"invalid argument"}, and returns
// MOBREL_REJECTED.
std::int32_t reject(std::string_view error) {
  set_error(error);
  return MOBREL_REJECTED;
}

// A new HostCalls is built for each export, over the handle's engine and the handle's mutex.
HostCalls calls(MobrelEngine* handle) { return HostCalls(handle->engine, &handle->mutex); }

// The answer's code, with its text in the thread's slot.
std::int32_t answer(HostAnswer answer) {
  // Only a present text fills the slot. Otherwise it stays empty, because every export cleared it
  // first, and mobrel_last_error then returns MOBREL_NOT_FOUND.
  if (answer.text) set_slot(*answer.text);
  return answer.code;
}

}  // namespace

extern "C" {

MobrelEngine* mobrel_engine_new(void) noexcept {
  // Cleared first so that an error left by an earlier call on this thread is not read as this
  // call's.
  clear_slot();
  return new MobrelEngine();
}

MobrelEngine* mobrel_engine_new_with_options(const std::uint8_t* options,
                                             std::size_t len) noexcept {
  clear_slot();
  // The failure text goes into the slot as given, with no set_error wrapping, e.g.
  // {"error":"option 'enforce_approval_from' must be true or false"}.
  std::variant<Engine, std::string> made = engine_from_options({options, len});
  if (const std::string* error = std::get_if<std::string>(&made)) {
    set_slot(*error);
    return nullptr;
  }
  return new MobrelEngine(std::move(std::get<Engine>(made)));
}

// Deleting a null handle does nothing.
void mobrel_engine_free(MobrelEngine* engine) noexcept { delete engine; }

std::int32_t mobrel_last_error(std::uint8_t** out_ptr, std::size_t* out_len) noexcept {
  // The slot is not cleared here, since it is what this call reads. A refused read leaves the text
  // for a later call.
  if (out_ptr == nullptr || out_len == nullptr) return MOBREL_REJECTED;
  std::string text;
  // take_slot empties the slot, so a second read returns MOBREL_NOT_FOUND.
  if (!take_slot(text)) {
    *out_ptr = nullptr;
    *out_len = 0;
    return MOBREL_NOT_FOUND;
  }
  *out_ptr = hand_out(text);
  *out_len = text.size();
  return MOBREL_OK;
}

void mobrel_free_string(std::uint8_t* ptr, std::size_t len) noexcept {
  if (ptr == nullptr || len == 0) return;
  release(ptr);
}

std::int32_t mobrel_load_policies_yaml(MobrelEngine* engine, const std::uint8_t* yaml_ptr,
                                       std::size_t yaml_len) noexcept {
  clear_slot();
  // A null handle gets MOBREL_REJECTED with the slot left empty, unlike the exports that use
  // reject.
  if (engine == nullptr) return MOBREL_REJECTED;
  return answer(calls(engine).load_policies_yaml({yaml_ptr, yaml_len}));
}

std::int32_t mobrel_ingest(MobrelEngine* engine, const std::uint8_t* content_ptr,
                           std::size_t content_len, std::uint32_t trust_level,
                           const std::uint8_t* metadata_ptr, std::size_t metadata_len,
                           std::uint64_t* out_event_id) noexcept {
  clear_slot();
  // out_event_id is bound to a reference for the call, so a null pointer must be refused before
  // it.
  if (engine == nullptr || out_event_id == nullptr) return reject("invalid argument");
  return answer(calls(engine).ingest({content_ptr, content_len}, trust_level,
                                     {metadata_ptr, metadata_len}, *out_event_id));
}

std::int32_t mobrel_register_tool(MobrelEngine* engine, const std::uint8_t* name_ptr,
                                  std::size_t name_len, const std::uint8_t* definition_ptr,
                                  std::size_t definition_len) noexcept {
  clear_slot();
  if (engine == nullptr) return MOBREL_REJECTED;
  return answer(
      calls(engine).register_tool({name_ptr, name_len}, {definition_ptr, definition_len}));
}

std::int32_t mobrel_propose(MobrelEngine* engine, const std::uint8_t* tool_ptr,
                            std::size_t tool_len, const std::uint8_t* params_ptr,
                            std::size_t params_len, const std::uint8_t* call_text_ptr,
                            std::size_t call_text_len, const std::uint64_t* input_sources,
                            std::size_t input_sources_len, std::uint64_t* out_event_id) noexcept {
  clear_slot();
  if (engine == nullptr || out_event_id == nullptr) return reject("invalid argument");
  // Input sources pass as a raw pointer and count, and the call checks them.
  return answer(calls(engine).propose({tool_ptr, tool_len}, {params_ptr, params_len},
                                      {call_text_ptr, call_text_len}, input_sources,
                                      input_sources_len, *out_event_id));
}

std::int32_t mobrel_record_result(MobrelEngine* engine, std::uint64_t call_event_id,
                                  const std::uint8_t* output_ptr, std::size_t output_len,
                                  std::int32_t status, std::uint64_t* out_event_id) noexcept {
  clear_slot();
  if (engine == nullptr || out_event_id == nullptr) return reject("invalid argument");
  return answer(
      calls(engine).record_result(call_event_id, {output_ptr, output_len}, status, *out_event_id));
}

std::int32_t mobrel_approve(MobrelEngine* engine, std::uint64_t call_event_id,
                            std::uint32_t trust_level, const std::uint8_t* approver,
                            std::size_t approver_len, std::uint64_t* out_event_id) noexcept {
  clear_slot();
  if (engine == nullptr || out_event_id == nullptr) return reject("invalid argument");
  // The approver's pointer and length are checked by the call, not here: a null pointer with
  // length 3 yields "invalid approver length". The event id is written only on MOBREL_OK.
  return answer(
      calls(engine).approve(call_event_id, trust_level, {approver, approver_len}, *out_event_id));
}

std::int32_t mobrel_set_label(MobrelEngine* engine, std::uint64_t event_id,
                              const std::uint8_t* label_ptr, std::size_t label_len) noexcept {
  clear_slot();
  if (engine == nullptr) return MOBREL_REJECTED;
  return answer(calls(engine).set_label(event_id, {label_ptr, label_len}));
}

std::int32_t mobrel_is_traced(MobrelEngine* engine, std::uint64_t event_id,
                              const std::uint8_t* label_ptr, std::size_t label_len,
                              std::int32_t* out_traced) noexcept {
  clear_slot();
  if (engine == nullptr || out_traced == nullptr) return MOBREL_REJECTED;
  // The traced result goes back through out_traced, which was checked for null above.
  return answer(calls(engine).is_traced(event_id, {label_ptr, label_len}, *out_traced));
}

std::int32_t mobrel_explain(MobrelEngine* engine, std::uint64_t event_id, std::uint8_t** out_ptr,
                            std::size_t* out_len) noexcept {
  clear_slot();
  if (engine == nullptr || out_ptr == nullptr || out_len == nullptr) return MOBREL_REJECTED;
  std::string text;
  // answer leaves any failure text in the slot, while a successful explanation is returned only
  // through the out buffer.
  const std::int32_t code = answer(calls(engine).explain(event_id, text));
  // On any code but MOBREL_OK, *out_ptr and *out_len are left as they were.
  if (code != MOBREL_OK) return code;
  *out_ptr = hand_out(text);
  *out_len = text.size();
  return code;
}

}  // extern "C"
