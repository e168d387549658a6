/*
 * mobrel: policy and provenance engine for AI agents.
 *
 * One engine per agent session. The host reports content entering the agent's context
 * (with a trust level), registers tools, asks before every tool call whether it may go
 * ahead, reports tool output, and may label events, ask whether an event traces to a
 * label, or ask why an event happened.
 *
 * Conventions shared by every function:
 * - Functions returning int32_t return one of the MOBREL_OK ... MOBREL_NOT_FOUND codes
 *   below; compare with the names, never with numbers.
 * - Byte ranges are (pointer, length) pairs of at most MOBREL_MAX_BYTES bytes; NULL is
 *   accepted with length 0. Nothing is NUL-terminated.
 * - Error and decision texts are JSON, kept per thread: read them with mobrel_last_error
 *   on the thread that made the failing call. Every function except mobrel_engine_free,
 *   mobrel_free_string and mobrel_last_error clears that text on entry.
 *   Which calls leave a text:
 *     MOBREL_OK         mobrel_propose, only for a call allowed under a person's approval
 *                       ({"allowed":true,"approval_event_id":<id>}); no other call.
 *     MOBREL_REJECTED   mobrel_ingest, mobrel_propose, mobrel_record_result and
 *                       mobrel_approve always ({"error":"<what was wrong>"});
 *                       mobrel_load_policies_yaml only when
 *                       the document itself failed to load ({"error":"<loader message>"}).
 *                       mobrel_register_tool only for a name that is not UTF-8 or too long
 *                       ({"error":"invalid tool name"}); mobrel_explain only for a text
 *                       longer than MOBREL_MAX_EXPLANATION_BYTES ({"error":"explanation
 *                       longer than 67108864 bytes"}); mobrel_set_label, mobrel_is_traced,
 *                       mobrel_explain's NULL arguments and the load's own argument checks
 *                       leave none; mobrel_last_error leaves the slot as it was.
 *     MOBREL_DENIED,    mobrel_propose: the decision as JSON.
 *     MOBREL_ESCALATED
 *     MOBREL_NOT_FOUND  mobrel_explain, mobrel_approve: {"error":"event not found"}.
 * - Texts handed out (by mobrel_last_error and mobrel_explain) are exact-size buffers owned
 *   by the host, released with mobrel_free_string(ptr, len).
 * - An engine may be shared by several threads: each engine has one lock, so calls on one
 *   engine run one after another; calls on different engines do not interact.
 * - Running out of memory ends the process (no function returns a code for it, and no
 *   exception crosses this interface).
 *
 * What a call may cost. n is the number of events the engine holds, L the number of
 * distinct labels in it, R the number of rules, and "bytes" the bytes of the call's own
 * arguments. Every bound holds whatever the input, hostile input included:
 * - mobrel_engine_new: constant (it reads the six built-in rules).
 * - mobrel_engine_free: linear in the engine's memory.
 * - The engine's memory: linear in the bytes it keeps (metadata, names, call texts,
 *   labels, rules) plus a constant per event; label sets are shared, not copied per event.
 *   The names of a proposed call's parameters are kept once per distinct set: a new set
 *   costs at most five times the call's bytes, plus a few hundred bytes for a short one.
 * - mobrel_last_error, mobrel_free_string: linear in the text handed over.
 * - mobrel_load_policies_yaml: linear in the document's bytes (alias expansion is capped at
 *   100 times its events; finding repeated keys is linear too), and its rules' memory.
 * - mobrel_ingest, mobrel_record_result: linear in bytes (hashing, scanning, decoding the
 *   metadata) plus the event's integrity hash, which covers the digests of all earlier
 *   events: O(log n) when one of the last few events had fields of the same length (the
 *   chaining values of earlier events are reused), at worst one pass over 32 * n bytes;
 *   memory: the event's own record.
 * - mobrel_register_tool: linear in bytes plus O(log T) for T registered tools.
 * - mobrel_propose: as mobrel_ingest, plus the rules: O(R log n) (each condition looks up
 *   labels or counts recent calls without walking the session).
 * - mobrel_approve: as mobrel_ingest for its event; a later mobrel_propose of the approved
 *   tool and parameters judges the call again under each open approval's trust level (at
 *   most twice more), and drops approvals past their window.
 * - mobrel_set_label, mobrel_is_traced: linear in the label's bytes plus O(log n + log L);
 *   a label reaches later events without being copied into each of them.
 * - mobrel_explain: linear in the text it hands out (which lists the event's whole chain);
 *   one that it refuses as too long costs time linear in the chain and its distinct label
 *   texts, and allocates no text.
 */
#ifndef MOBREL_H
#define MOBREL_H

#include <stddef.h>
#include <stdint.h>

/* Version: MOBREL_VERSION_MAJOR, _MINOR, _PATCH and _STRING. The build generates
 * mobrel_version.h from the project version and installs it beside this header; used
 * straight from the source tree, without that file, the header falls back to the values
 * below, which the build checks against the project version. */
#if defined(__has_include)
#if __has_include("mobrel_version.h")
#include "mobrel_version.h"
#endif
#endif
#ifndef MOBREL_VERSION_H
#define MOBREL_VERSION_MAJOR 0
#define MOBREL_VERSION_MINOR 1
#define MOBREL_VERSION_PATCH 0
#define MOBREL_VERSION_STRING "0.1.0"
#endif

#if defined(__GNUC__)
#define MOBREL_EXPORT __attribute__((visibility("default")))
#else
#define MOBREL_EXPORT
#endif

/* The functions never throw; C++ callers may rely on it. */
#ifdef __cplusplus
#define MOBREL_NOEXCEPT noexcept
#else
#define MOBREL_NOEXCEPT
#endif

/* Return codes. */
#define MOBREL_OK 0           /* success; for mobrel_propose: the call is allowed */
#define MOBREL_REJECTED (-1)  /* rejected argument, or a policy document that failed to load */
#define MOBREL_DENIED (-2)    /* mobrel_propose: the call is denied */
#define MOBREL_ESCALATED (-3) /* mobrel_propose: the call needs a person's approval
                                 (mobrel_approve) */
#define MOBREL_NOT_FOUND (-5) /* no such event, or no text to hand out (-4 is never returned) */

/* Trust levels of ingested content. External and unknown content is labelled "external". */
#define MOBREL_TRUST_SYSTEM 0
#define MOBREL_TRUST_OPERATOR 1
#define MOBREL_TRUST_USER 2
#define MOBREL_TRUST_EXTERNAL 3
#define MOBREL_TRUST_UNKNOWN 4

/* Limits. */
#define MOBREL_MAX_BYTES 1048576       /* the longest byte range any function accepts */
#define MOBREL_MAX_INPUT_SOURCES 1024  /* the most input sources one proposed call may name */
#define MOBREL_APPROVAL_WINDOW_MS 600000 /* how long an approval covers its call (10 minutes) */
#define MOBREL_MAX_EXPLANATION_BYTES 67108864 /* the longest text mobrel_explain hands out */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MobrelEngine MobrelEngine;

/* Creates an engine holding the six built-in rules; every event it records derives from
 * every event recorded before it. Never returns NULL. Free it with mobrel_engine_free. */
MOBREL_EXPORT MobrelEngine *mobrel_engine_new(void) MOBREL_NOEXCEPT;

/* Creates an engine as mobrel_engine_new does, with options given as one JSON object;
 * NULL or length 0 stands for {}, the same engine as mobrel_engine_new. Members:
 *   "builtin_rules": false   the engine holds none of the built-in rules, so loaded policy
 *                            documents decide alone (tools must still be registered).
 *   "finding_labels": true   tool output in which the content scan finds something carries,
 *                            beside "injected", a label per kind of finding: "scan:secret_key",
 *                            "scan:aws_access_key", "scan:github_token", "scan:jwt",
 *                            "scan:hex_run" (long hexadecimal runs: digests, commit ids) and
 *                            "scan:ssn".
 *   "enforce_approval_from": true
 *                            a rule's requires.approval_from (one trust name or a list) is
 *                            checked: the rule fires unless an approval (mobrel_approve) of
 *                            a named level covers the call. Without it the key is read and
 *                            never checked, as in engines made by mobrel_engine_new.
 *   "journal": {"path": "session.journal", "durability": "sync" | "flush"}
 *                            every change is appended to the file before the call returns
 *                            (docs/journal.md); "sync" (the default) puts it on disk with
 *                            fdatasync, "flush" hands it to the OS. An existing file is
 *                            resumed: the same events, digests, labels, tools and rules.
 *                            Optional members: "checkpoint_every": N (a checkpoint line
 *                            after every N events, default 1000; 0 only when the engine is
 *                            freed) and "signing_key": "PATH" (a file of 64 hex digits, an
 *                            Ed25519 key's seed, that signs every checkpoint).
 *                            Once the file cannot be written, every recording call and
 *                            every mobrel_propose returns MOBREL_REJECTED with
 *                            {"error":"the session journal cannot be written (...); the
 *                            engine accepts no further calls"}.
 * Returns NULL, with {"error":"<what was wrong>"} for mobrel_last_error, for options that
 * are not a JSON object, a member it does not know (unknown members are errors, not
 * ignored), a member of the wrong type, or a bad range; with a journal also when the file
 * cannot be created, locked or read, or is damaged anywhere but in a torn last line (the
 * text names the line). Cost: linear in the options' bytes, and in the journal's length. */
MOBREL_EXPORT MobrelEngine *mobrel_engine_new_with_options(const uint8_t *options,
                                                           size_t len) MOBREL_NOEXCEPT;

/* Destroys the engine and everything in it. NULL does nothing. No other call on the
 * handle may run or follow. */
MOBREL_EXPORT void mobrel_engine_free(MobrelEngine *engine) MOBREL_NOEXCEPT;

/* Hands out the calling thread's last error or decision text and empties the slot.
 * MOBREL_OK: text written to *out_ptr / *out_len (free it with mobrel_free_string).
 * MOBREL_NOT_FOUND: no text; writes NULL and 0.
 * MOBREL_REJECTED: an out-parameter is NULL; the text stays. */
MOBREL_EXPORT int32_t mobrel_last_error(uint8_t **out_ptr, size_t *out_len) MOBREL_NOEXCEPT;

/* Releases a text handed out by mobrel_last_error or mobrel_explain, with the length
 * handed out with it. NULL or length 0 does nothing. */
MOBREL_EXPORT void mobrel_free_string(uint8_t *ptr, size_t len) MOBREL_NOEXCEPT;

/* Appends the rules of one YAML policy document after the rules already held; all or
 * nothing. MOBREL_OK: loaded. MOBREL_REJECTED: NULL engine or bad range (no text), or the
 * document failed to load (text {"error":"<loader message>"}); the engine's rules are then
 * unchanged. */
MOBREL_EXPORT int32_t mobrel_load_policies_yaml(MobrelEngine *engine, const uint8_t *yaml_ptr,
                                                size_t yaml_len) MOBREL_NOEXCEPT;

/* Records content that entered the agent's context. trust_level: one of the MOBREL_TRUST_*
 * levels (MOBREL_TRUST_EXTERNAL and MOBREL_TRUST_UNKNOWN label the event "external").
 * metadata: optional JSON object of string members; "channel", "sender" and "sender_id" are
 * read, unusable metadata is ignored. MOBREL_OK: *out_event_id written.
 * MOBREL_REJECTED: rejected argument (text in slot). */
MOBREL_EXPORT int32_t mobrel_ingest(MobrelEngine *engine, const uint8_t *content_ptr,
                                    size_t content_len, uint32_t trust_level,
                                    const uint8_t *metadata_ptr, size_t metadata_len,
                                    uint64_t *out_event_id) MOBREL_NOEXCEPT;

/* Registers (or replaces) a tool. definition: optional JSON object with string members
 * "risk" (low, medium, high or critical, any letter case; default medium) and "category".
 * An unreadable definition falls back to the defaults; a NULL name is the empty name.
 * MOBREL_OK: registered. MOBREL_REJECTED: NULL engine or bad definition range (no text),
 * or a name that is not UTF-8 or longer than MOBREL_MAX_BYTES (text
 * {"error":"invalid tool name"}; nothing is registered). */
MOBREL_EXPORT int32_t mobrel_register_tool(MobrelEngine *engine, const uint8_t *name_ptr,
                                           size_t name_len, const uint8_t *definition_ptr,
                                           size_t definition_len) MOBREL_NOEXCEPT;

/* Records a proposed tool call and judges it. params: the call's parameters (normally a
 * JSON object), call_text: optional text kept with the call, input_sources: at most
 * MOBREL_MAX_INPUT_SOURCES event ids the host names as the call's inputs. A tool name
 * that is not UTF-8 is recorded as the empty name and always denied as an unregistered
 * tool. MOBREL_OK: allowed. MOBREL_DENIED: denied, MOBREL_ESCALATED: escalated; the slot
 * then holds the decision as JSON ({"allowed":false,["outcome":"escalate",]"reason":...,
 * "rule_id":...}). *out_event_id is written for these three.
 * MOBREL_REJECTED: rejected argument (text in slot); nothing recorded. */
MOBREL_EXPORT int32_t mobrel_propose(MobrelEngine *engine, const uint8_t *tool_ptr,
                                     size_t tool_len, const uint8_t *params_ptr,
                                     size_t params_len, const uint8_t *call_text_ptr,
                                     size_t call_text_len, const uint64_t *input_sources,
                                     size_t input_sources_len, uint64_t *out_event_id) MOBREL_NOEXCEPT;

/* Records a tool's output for the call event call_event_id; status is kept unchanged.
 * Output that looks like credentials or personal data labels the result "injected".
 * MOBREL_OK: *out_event_id written. MOBREL_REJECTED: rejected argument (text in slot). */
MOBREL_EXPORT int32_t mobrel_record_result(MobrelEngine *engine, uint64_t call_event_id,
                                           const uint8_t *output_ptr, size_t output_len,
                                           int32_t status, uint64_t *out_event_id) MOBREL_NOEXCEPT;

/* Records a person's approval of the escalated call call_event_id (a mobrel_propose that
 * returned MOBREL_ESCALATED), as a content event of trust trust_level (MOBREL_TRUST_USER or
 * MOBREL_TRUST_OPERATOR), channel "approval", sender the approver (a non-empty UTF-8 name),
 * content {"approves":<call_event_id>}; it is hashed and exported like every event.
 * The same tool with parameters of the same digest, proposed again within
 * MOBREL_APPROVAL_WINDOW_MS of the approval (engine clock), is then allowed once: MOBREL_OK
 * with {"allowed":true,"approval_event_id":<id>} in the slot. An approval lifts escalations
 * only: a call for which a deny or halt rule fires is denied. Other calls, and the same call
 * proposed again after that, are judged as before.
 * MOBREL_OK: *out_event_id written (the approval's event).
 * MOBREL_REJECTED (text in slot): NULL engine or out_event_id ("invalid argument"), bad
 * approver range, a trust level other than user or operator ("approvals come from trust user
 * or operator"), an approver that is empty or not UTF-8 ("invalid approver"), an event that
 * is no escalated call ("event N is not an escalated call"), a call approved before ("call N
 * is already approved"); nothing is recorded.
 * MOBREL_NOT_FOUND: no event has that id (text {"error":"event not found"}). */
MOBREL_EXPORT int32_t mobrel_approve(MobrelEngine *engine, uint64_t call_event_id,
                                     uint32_t trust_level, const uint8_t *approver,
                                     size_t approver_len, uint64_t *out_event_id) MOBREL_NOEXCEPT;

/* Attaches a trace label to an event and to every event already derived from it.
 * An unreadable label is the empty label. MOBREL_OK: done.
 * MOBREL_REJECTED: NULL engine (no text). */
MOBREL_EXPORT int32_t mobrel_set_label(MobrelEngine *engine, uint64_t event_id,
                                       const uint8_t *label_ptr, size_t label_len) MOBREL_NOEXCEPT;

/* Writes 1 to *out_traced if the event carries the label, else 0.
 * MOBREL_OK: done. MOBREL_REJECTED: NULL engine or out_traced (no text). */
MOBREL_EXPORT int32_t mobrel_is_traced(MobrelEngine *engine, uint64_t event_id,
                                       const uint8_t *label_ptr, size_t label_len,
                                       int32_t *out_traced) MOBREL_NOEXCEPT;

/* Explains an event: {"text":"<summary>","trace_chain":[<ancestor ids>]} handed out in
 * *out_ptr / *out_len (free with mobrel_free_string) with MOBREL_OK.
 * MOBREL_NOT_FOUND: no such event (text {"error":"event not found"}).
 * MOBREL_REJECTED: NULL argument (no text), or the text would be longer than
 * MOBREL_MAX_EXPLANATION_BYTES (64 MiB; it lists the labels of every event in the chain):
 * it is not built, and the slot holds {"error":"explanation longer than 67108864 bytes"}. */
MOBREL_EXPORT int32_t mobrel_explain(MobrelEngine *engine, uint64_t event_id, uint8_t **out_ptr,
                                     size_t *out_len) MOBREL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* MOBREL_H */
