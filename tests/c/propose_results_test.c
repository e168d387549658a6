/* mobrel_propose, mobrel_record_result, mobrel_set_label, mobrel_is_traced, mobrel_explain. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"

static void propose_checks(void) {
  MobrelEngine *engine = mobrel_engine_new();
  uint8_t *big = calloc(MOBREL_MAX_BYTES + 1, 1);
  uint64_t sources[MOBREL_MAX_INPUT_SOURCES + 1] = {0};
  uint64_t id = 77;
  static const char tool_error[] = "{\"error\":\"invalid tool or params length\"}";
  static const char sources_error[] = "{\"error\":\"invalid input_sources length\"}";

  CHECK_INT(mobrel_propose(NULL, BYTES("t"), 1, NULL, 0, NULL, 0, NULL, 0, &id), MOBREL_REJECTED);
  CHECK_SLOT("{\"error\":\"invalid argument\"}");
  CHECK_INT(mobrel_propose(engine, BYTES("t"), 1, NULL, 0, NULL, 0, NULL, 0, NULL),
            MOBREL_REJECTED);
  CHECK_SLOT("{\"error\":\"invalid argument\"}");
  CHECK_INT(mobrel_propose(engine, big, MOBREL_MAX_BYTES + 1, NULL, 0, NULL, 0, NULL, 0, &id),
            MOBREL_REJECTED);
  CHECK_SLOT(tool_error);
  CHECK_INT(mobrel_propose(engine, BYTES("t"), 1, big, MOBREL_MAX_BYTES + 1, NULL, 0, NULL, 0, &id),
            MOBREL_REJECTED);
  CHECK_SLOT(tool_error);
  CHECK_INT(mobrel_propose(engine, BYTES("t"), 1, NULL, 1, NULL, 0, NULL, 0, &id), MOBREL_REJECTED);
  CHECK_SLOT(tool_error);
  CHECK_INT(mobrel_propose(engine, BYTES("t"), 1, NULL, 0, NULL, 0, sources,
                           MOBREL_MAX_INPUT_SOURCES + 1, &id),
            MOBREL_REJECTED);
  CHECK_SLOT(sources_error);
  CHECK_INT(mobrel_propose(engine, BYTES("t"), 1, NULL, 0, NULL, 0, NULL, 1, &id), MOBREL_REJECTED);
  CHECK_SLOT(sources_error);
  CHECK_INT(id, 77);

  /* Accepted: the most sources allowed, an over-long call text, a NULL tool with a length. */
  CHECK_INT(mobrel_register_tool(engine, NULL, 0, NULL, 0), MOBREL_OK); /* the empty name */
  CHECK_INT(mobrel_propose(engine, BYTES("t"), 1, NULL, 0, NULL, 0, sources,
                           MOBREL_MAX_INPUT_SOURCES, &id),
            MOBREL_DENIED);
  CHECK_INT(id, 0); /* the rejected calls recorded nothing */
  CHECK_SLOT(
      "{\"allowed\":false,\"reason\":\"Tool 't' is not registered\",\"rule_id\":\"mobrel.builtin."
      "unregistered-tool\"}");
  CHECK_INT(
      mobrel_propose(engine, NULL, 5, BYTES("{}"), 2, big, MOBREL_MAX_BYTES + 1, NULL, 0, &id),
      MOBREL_OK);
  CHECK_INT(id, 1);
  CHECK_SLOT(NULL);
  free(big);
  mobrel_engine_free(engine);
}

static void unregistered_fetch(void) {
  MobrelEngine *engine = mobrel_engine_new();
  uint64_t id = 99;
  CHECK_INT(mobrel_propose(engine, BYTES("fetch"), 5, BYTES("{\"url\":\"x\"}"), 11, NULL, 0, NULL,
                           0, &id),
            MOBREL_DENIED);
  CHECK_INT(id, 0);
  CHECK_SLOT(
      "{\"allowed\":false,\"reason\":\"Tool 'fetch' is not registered\",\"rule_id\":\"mobrel."
      "builtin.unregistered-tool\"}");
  mobrel_engine_free(engine);
}

static void external_content_blocks_outbound_calls(void) {
  static const char outbound[] = "{\"category\":\"network_outbound\"}";
  MobrelEngine *engine = mobrel_engine_new();
  uint64_t page, call;
  CHECK_INT(mobrel_register_tool(engine, BYTES("http_post"), 9, BYTES(outbound), LEN(outbound)),
            MOBREL_OK);
  CHECK_INT(mobrel_ingest(engine, BYTES("<html>"), 6, MOBREL_TRUST_EXTERNAL, NULL, 0, &page),
            MOBREL_OK);
  CHECK_INT(mobrel_propose(engine, BYTES("http_post"), 9, BYTES("{}"), 2, NULL, 0, &page, 1, &call),
            MOBREL_DENIED);
  CHECK_INT(call, 1);
  CHECK_SLOT(
      "{\"allowed\":false,\"reason\":\"Outbound network action blocked: data traces to external "
      "source\",\"rule_id\":\"mobrel.default.external-trace-containment\"}");
  mobrel_engine_free(engine);
}

static void results_and_labels(void) {
  static const char secret[] = "key: AKIAABCDEFGHIJKLMNOP";
  MobrelEngine *engine = mobrel_engine_new();
  uint64_t content, call, result, later;
  CHECK_INT(mobrel_register_tool(engine, BYTES("read"), 4, NULL, 0), MOBREL_OK);
  CHECK_INT(mobrel_ingest(engine, BYTES("hello"), 5, MOBREL_TRUST_USER, NULL, 0, &content),
            MOBREL_OK);
  CHECK_INT(mobrel_propose(engine, BYTES("read"), 4, NULL, 0, NULL, 0, NULL, 0, &call), MOBREL_OK);

  CHECK_INT(mobrel_record_result(NULL, call, NULL, 0, 0, &result), MOBREL_REJECTED);
  CHECK_SLOT("{\"error\":\"invalid argument\"}");
  CHECK_INT(mobrel_record_result(engine, call, NULL, 0, 0, NULL), MOBREL_REJECTED);
  CHECK_SLOT("{\"error\":\"invalid argument\"}");
  CHECK_INT(mobrel_record_result(engine, call, NULL, 5, 0, &result), MOBREL_REJECTED);
  CHECK_SLOT("{\"error\":\"invalid output length\"}");
  {
    uint8_t *big = calloc(MOBREL_MAX_BYTES + 1, 1);
    CHECK_INT(mobrel_record_result(engine, call, big, MOBREL_MAX_BYTES + 1, 0, &result),
              MOBREL_REJECTED);
    CHECK_SLOT("{\"error\":\"invalid output length\"}");
    CHECK_INT(mobrel_record_result(engine, call, big, MOBREL_MAX_BYTES, 0, &result), MOBREL_OK);
    CHECK_INT(result, 2);
    CHECK_INT(traced(engine, result, "injected"), 0); /* a mebibyte of zero bytes */
    free(big);
  }

  CHECK_INT(mobrel_record_result(engine, call, BYTES(secret), LEN(secret), -1, &result), MOBREL_OK);
  CHECK_INT(result, 3);
  CHECK_INT(traced(engine, result, "injected"), 1);
  CHECK_INT(traced(engine, call, "injected"), 0);
  /* every later call derives from the result and is refused */
  CHECK_INT(mobrel_propose(engine, BYTES("read"), 4, NULL, 0, NULL, 0, NULL, 0, &later),
            MOBREL_DENIED);
  CHECK_SLOT(
      "{\"allowed\":false,\"reason\":\"Action blocked: data contains detected sensitive content "
      "(credentials, PII)\",\"rule_id\":\"mobrel.default.tainted-data-block\"}");
  CHECK_INT(traced(engine, later, "injected"), 1);

  /* A result for an id never issued is still recorded. */
  CHECK_INT(mobrel_record_result(engine, 12345, NULL, 0, 0, &result), MOBREL_OK);
  CHECK_INT(result, 5);

  /* Labels reach events derived earlier; bad labels become the empty label. */
  CHECK_INT(mobrel_set_label(NULL, 0, BYTES("x"), 1), MOBREL_REJECTED);
  CHECK_SLOT(NULL);
  CHECK_INT(mobrel_set_label(engine, content, BYTES("local_sensitive"), 15), MOBREL_OK);
  CHECK_INT(traced(engine, content, "local_sensitive"), 1);
  CHECK_INT(traced(engine, later, "local_sensitive"), 1);
  CHECK_INT(traced(engine, 12345, "local_sensitive"), 0);
  CHECK_INT(mobrel_set_label(engine, 500, BYTES("\xff"), 1), MOBREL_OK); /* an id with no record */
  CHECK_INT(traced(engine, 500, ""), 1);
  {
    int32_t out = -7;
    uint8_t *big = calloc(MOBREL_MAX_BYTES + 1, 1);
    /* an over-long label is the empty label */
    CHECK_INT(mobrel_is_traced(engine, 500, big, MOBREL_MAX_BYTES + 1, &out), MOBREL_OK);
    CHECK_INT(out, 1);
    CHECK_INT(mobrel_is_traced(engine, 500, BYTES("x"), 1, NULL), MOBREL_REJECTED);
    CHECK_INT(mobrel_is_traced(NULL, 500, BYTES("x"), 1, &out), MOBREL_REJECTED);
    CHECK_SLOT(NULL);
    free(big);
  }
  mobrel_engine_free(engine);
}

static void expect_explanation(MobrelEngine *engine, uint64_t id, const char *want) {
  uint8_t *ptr = NULL;
  size_t len = 0;
  CHECK_INT(mobrel_explain(engine, id, &ptr, &len), MOBREL_OK);
  CHECK_INT(len, strlen(want));
  CHECK(ptr != NULL && memcmp(ptr, want, len) == 0);
  if (ptr && (len != strlen(want) || memcmp(ptr, want, len) != 0))
    fprintf(stderr, "  got %.*s\n", (int)len, (const char *)ptr);
  mobrel_free_string(ptr, len);
}

static void explanations(void) {
  MobrelEngine *engine = mobrel_engine_new();
  uint64_t id;
  uint8_t *ptr = (uint8_t *)1;
  size_t len = 9;
  CHECK_INT(mobrel_ingest(engine, BYTES("hi"), 2, MOBREL_TRUST_USER, NULL, 0, &id), MOBREL_OK);
  expect_explanation(engine, 0, "{\"text\":\"Event 0. Chain: no predecessors.\",\"trace_chain\":[]}");
  CHECK_INT(mobrel_ingest(engine, BYTES("page"), 4, MOBREL_TRUST_EXTERNAL, NULL, 0, &id),
            MOBREL_OK);
  CHECK_INT(mobrel_propose(engine, BYTES("x"), 1, NULL, 0, NULL, 0, NULL, 0, &id), MOBREL_DENIED);
  expect_explanation(engine, 2,
                     "{\"text\":\"Event 2 [external]. Chain: 0 \xE2\x86\x92 1(external).\","
                     "\"trace_chain\":[0,1]}");

  CHECK_INT(mobrel_explain(engine, 3, &ptr, &len), MOBREL_NOT_FOUND);
  CHECK(ptr == (uint8_t *)1 && len == 9);
  CHECK_SLOT("{\"error\":\"event not found\"}");
  CHECK_INT(mobrel_explain(engine, 0, &ptr, NULL), MOBREL_REJECTED);
  CHECK_SLOT(NULL);
  CHECK_INT(mobrel_explain(NULL, 0, &ptr, &len), MOBREL_REJECTED);
  CHECK_INT(mobrel_explain(engine, 0, NULL, &len), MOBREL_REJECTED);
  mobrel_engine_free(engine);
}

int main(void) {
  propose_checks();
  unregistered_fetch();
  external_content_blocks_outbound_calls();
  results_and_labels();
  explanations();
  return check_exit();
}
