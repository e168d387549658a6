/* The names of mobrel.h as a host codes against them: every return code, trust level and
 * limit is what the library does, each call leaves a text in the slot exactly where the
 * header says, and the version macros agree with the project version. Built as strict C99
 * with every warning an error, so a header that is not plain C99 fails the build. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"

/* The values are the binary interface: hosts built against any earlier header keep working.
 * They are plain integer constants, so the preprocessor can compare them. */
#if MOBREL_OK != 0 || MOBREL_REJECTED != -1 || MOBREL_DENIED != -2 || MOBREL_ESCALATED != -3 || \
    MOBREL_NOT_FOUND != -5
#error "return codes changed"
#endif
#if MOBREL_TRUST_SYSTEM != 0 || MOBREL_TRUST_OPERATOR != 1 || MOBREL_TRUST_USER != 2 || \
    MOBREL_TRUST_EXTERNAL != 3 || MOBREL_TRUST_UNKNOWN != 4
#error "trust levels changed"
#endif
#if MOBREL_VERSION_MAJOR < 0 || MOBREL_VERSION_MINOR < 0 || MOBREL_VERSION_PATCH < 0
#error "version numbers must be preprocessor numbers"
#endif
#if MOBREL_MAX_INPUT_SOURCES <= 0 || MOBREL_MAX_BYTES <= 0
#error "limits must be preprocessor numbers"
#endif

static const char escalating_policy[] =
    "policies:\n"
    "  - name: pay-needs-approval\n"
    "    when: {tool: pay}\n"
    "    action: escalate\n";

/* An engine with one recorded user message, a registered tool "pay" and a rule that
 * escalates every call of it; the slot is left empty. */
static MobrelEngine *session(void) {
  MobrelEngine *engine = mobrel_engine_new();
  uint64_t id;
  CHECK_INT(mobrel_ingest(engine, BYTES("hi"), 2, MOBREL_TRUST_USER, NULL, 0, &id), MOBREL_OK);
  CHECK_INT(mobrel_register_tool(engine, BYTES("pay"), 3, NULL, 0), MOBREL_OK);
  CHECK_INT(mobrel_load_policies_yaml(engine, BYTES(escalating_policy), LEN(escalating_policy)),
            MOBREL_OK);
  return engine;
}

static void codes_are_distinct_and_only_success_is_zero(void) {
  static const int32_t codes[] = {MOBREL_OK, MOBREL_REJECTED, MOBREL_DENIED, MOBREL_ESCALATED,
                                  MOBREL_NOT_FOUND};
  size_t i, j;
  CHECK_INT(MOBREL_OK, 0); /* hosts may write `if (mobrel_...(...) != 0)` */
  for (i = 1; i < sizeof codes / sizeof codes[0]; ++i) {
    CHECK(codes[i] < 0);
    for (j = 0; j < i; ++j) CHECK(codes[i] != codes[j]);
  }
}

/* One call per row, on a fresh session, with the code the header gives for it and whether
 * the calling thread's slot then holds a text. */
static int32_t ingest_without_out(MobrelEngine *e) {
  return mobrel_ingest(e, NULL, 0, MOBREL_TRUST_USER, NULL, 0, NULL);
}
static int32_t ingest_untrusted_level(MobrelEngine *e) {
  uint64_t id;
  return mobrel_ingest(e, NULL, 0, MOBREL_TRUST_UNKNOWN + 1, NULL, 0, &id);
}
static int32_t propose_without_out(MobrelEngine *e) {
  return mobrel_propose(e, BYTES("pay"), 3, NULL, 0, NULL, 0, NULL, 0, NULL);
}
static int32_t record_result_without_out(MobrelEngine *e) {
  return mobrel_record_result(e, 0, NULL, 0, 0, NULL);
}
static int32_t load_bad_range(MobrelEngine *e) { return mobrel_load_policies_yaml(e, NULL, 3); }
static int32_t load_bad_document(MobrelEngine *e) {
  return mobrel_load_policies_yaml(e, BYTES("policies: 3"), 11);
}
static int32_t register_bad_range(MobrelEngine *e) {
  return mobrel_register_tool(e, BYTES("t"), 1, NULL, 3);
}
static int32_t set_label_without_engine(MobrelEngine *e) {
  (void)e;
  return mobrel_set_label(NULL, 0, BYTES("x"), 1);
}
static int32_t is_traced_without_out(MobrelEngine *e) {
  return mobrel_is_traced(e, 0, BYTES("x"), 1, NULL);
}
static int32_t explain_without_out(MobrelEngine *e) {
  size_t len;
  return mobrel_explain(e, 0, NULL, &len);
}
static int32_t explain_missing_event(MobrelEngine *e) {
  uint8_t *ptr;
  size_t len;
  return mobrel_explain(e, 1000, &ptr, &len);
}
static int32_t propose_unregistered(MobrelEngine *e) {
  uint64_t id;
  return mobrel_propose(e, BYTES("shell"), 5, NULL, 0, NULL, 0, NULL, 0, &id);
}
static int32_t propose_escalated(MobrelEngine *e) {
  uint64_t id;
  return mobrel_propose(e, BYTES("pay"), 3, NULL, 0, NULL, 0, NULL, 0, &id);
}
static int32_t propose_allowed(MobrelEngine *e) {
  uint64_t id;
  CHECK_INT(mobrel_register_tool(e, BYTES("read"), 4, NULL, 0), MOBREL_OK);
  return mobrel_propose(e, BYTES("read"), 4, NULL, 0, NULL, 0, NULL, 0, &id);
}

static void each_code_and_its_text(void) {
  static const struct {
    const char *name;
    int32_t (*call)(MobrelEngine *);
    int32_t code;
    int leaves_text;
  } rows[] = {
      {"ingest without out-parameter", ingest_without_out, MOBREL_REJECTED, 1},
      {"ingest past the last trust level", ingest_untrusted_level, MOBREL_REJECTED, 1},
      {"propose without out-parameter", propose_without_out, MOBREL_REJECTED, 1},
      {"record_result without out-parameter", record_result_without_out, MOBREL_REJECTED, 1},
      {"load with a bad range", load_bad_range, MOBREL_REJECTED, 0},
      {"load of a bad document", load_bad_document, MOBREL_REJECTED, 1},
      {"register_tool with a bad range", register_bad_range, MOBREL_REJECTED, 0},
      {"set_label without engine", set_label_without_engine, MOBREL_REJECTED, 0},
      {"is_traced without out-parameter", is_traced_without_out, MOBREL_REJECTED, 0},
      {"explain without out-parameter", explain_without_out, MOBREL_REJECTED, 0},
      {"explain of a missing event", explain_missing_event, MOBREL_NOT_FOUND, 1},
      {"propose of an unregistered tool", propose_unregistered, MOBREL_DENIED, 1},
      {"propose under an escalating rule", propose_escalated, MOBREL_ESCALATED, 1},
      {"propose of an allowed call", propose_allowed, MOBREL_OK, 0},
  };
  size_t i;
  for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    MobrelEngine *engine = session();
    uint8_t *text = NULL;
    size_t len = 0;
    int32_t code = rows[i].call(engine);
    int32_t slot = mobrel_last_error(&text, &len);
    if (code != rows[i].code) fprintf(stderr, "row: %s\n", rows[i].name);
    CHECK_INT(code, rows[i].code);
    if (slot != (rows[i].leaves_text ? MOBREL_OK : MOBREL_NOT_FOUND))
      fprintf(stderr, "row: %s\n", rows[i].name);
    CHECK_INT(slot, rows[i].leaves_text ? MOBREL_OK : MOBREL_NOT_FOUND);
    if (slot == MOBREL_OK) mobrel_free_string(text, len);
    mobrel_engine_free(engine);
  }
}

static void trust_levels(void) {
  static const struct {
    uint32_t level;
    int external;
  } rows[] = {
      {MOBREL_TRUST_SYSTEM, 0},   {MOBREL_TRUST_OPERATOR, 0}, {MOBREL_TRUST_USER, 0},
      {MOBREL_TRUST_EXTERNAL, 1}, {MOBREL_TRUST_UNKNOWN, 1},
  };
  size_t i;
  for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    MobrelEngine *engine = mobrel_engine_new();
    uint64_t id = 0;
    CHECK_INT(mobrel_ingest(engine, BYTES("x"), 1, rows[i].level, NULL, 0, &id), MOBREL_OK);
    CHECK_INT(traced(engine, id, "external"), rows[i].external);
    mobrel_engine_free(engine);
  }
}

static void limits(void) {
  MobrelEngine *engine = mobrel_engine_new();
  uint8_t *bytes = calloc(MOBREL_MAX_BYTES + 1, 1);
  uint64_t sources[MOBREL_MAX_INPUT_SOURCES + 1] = {0};
  uint64_t id;
  CHECK_INT(mobrel_ingest(engine, bytes, MOBREL_MAX_BYTES, MOBREL_TRUST_USER, NULL, 0, &id),
            MOBREL_OK);
  CHECK_INT(mobrel_ingest(engine, bytes, MOBREL_MAX_BYTES + 1, MOBREL_TRUST_USER, NULL, 0, &id),
            MOBREL_REJECTED);
  CHECK_SLOT("{\"error\":\"invalid content length\"}");
  CHECK_INT(mobrel_register_tool(engine, BYTES("t"), 1, NULL, 0), MOBREL_OK);
  CHECK_INT(mobrel_propose(engine, BYTES("t"), 1, NULL, 0, NULL, 0, sources,
                           MOBREL_MAX_INPUT_SOURCES, &id),
            MOBREL_OK);
  CHECK_INT(mobrel_propose(engine, BYTES("t"), 1, NULL, 0, NULL, 0, sources,
                           MOBREL_MAX_INPUT_SOURCES + 1, &id),
            MOBREL_REJECTED);
  CHECK_SLOT("{\"error\":\"invalid input_sources length\"}");
  free(bytes);
  mobrel_engine_free(engine);
}

static void version(void) {
  char joined[64];
  snprintf(joined, sizeof joined, "%d.%d.%d", MOBREL_VERSION_MAJOR, MOBREL_VERSION_MINOR,
           MOBREL_VERSION_PATCH);
  CHECK(strcmp(joined, MOBREL_VERSION_STRING) == 0);
  /* EXPECTED_VERSION is the project version as the build knows it. */
  CHECK(strcmp(MOBREL_VERSION_STRING, EXPECTED_VERSION) == 0);
}

int main(void) {
  codes_are_distinct_and_only_success_is_zero();
  each_code_and_its_text();
  trust_levels();
  limits();
  version();
  return check_exit();
}
