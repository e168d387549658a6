/* mobrel_engine_new_with_options: the options it reads, the ones it refuses, and that an
 * engine without the built-in rules lets a loaded document decide alone. */
#include <string.h>

#include "check.h"

/* Ingests external content, then proposes an outbound call: the built-in containment rule
 * denies it, an engine without built-in rules allows it. */
static int32_t outbound_after_external(MobrelEngine *engine) {
  uint64_t id;
  mobrel_register_tool(engine, BYTES("http_post"), LEN("http_post"),
                       BYTES("{\"category\":\"network_outbound\"}"),
                       LEN("{\"category\":\"network_outbound\"}"));
  mobrel_ingest(engine, BYTES("page"), LEN("page"), MOBREL_TRUST_EXTERNAL, NULL, 0, &id);
  return mobrel_propose(engine, BYTES("http_post"), LEN("http_post"), BYTES("{}"), LEN("{}"),
                        NULL, 0, NULL, 0, &id);
}

static void accepted_options(void) {
  struct {
    const char *options;
    size_t len;
    int32_t outbound;
  } cases[] = {
      {NULL, 0, MOBREL_DENIED},
      {"", 0, MOBREL_DENIED},
      {"{}", 2, MOBREL_DENIED},
      {" {\"builtin_rules\":true} ", 23, MOBREL_DENIED},
      {"{\"builtin_rules\":false}", 23, MOBREL_OK},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    MobrelEngine *engine;
    mobrel_ingest(NULL, NULL, 0, 0, NULL, 0, NULL); /* leaves a text in the slot */
    engine = mobrel_engine_new_with_options(BYTES(cases[i].options), cases[i].len);
    CHECK(engine != NULL);
    CHECK_SLOT(NULL); /* cleared on entry */
    if (engine == NULL) continue;
    CHECK_INT(outbound_after_external(engine), cases[i].outbound);
    mobrel_engine_free(engine);
  }
}

static void refused_options(void) {
  struct {
    const char *options;
    size_t len;
    const char *error;
  } cases[] = {
      {"[]", 2, "{\"error\":\"options must be a JSON object\"}"},
      {"{", 1, "{\"error\":\"options must be a JSON object\"}"},
      {"{\"builtin_rules\":false,}", 24, "{\"error\":\"options must be a JSON object\"}"},
      {"{\"builtin\":false}", 17, "{\"error\":\"unknown option 'builtin'\"}"},
      {"{\"builtin_rules\":0}", 19, "{\"error\":\"option 'builtin_rules' must be true or false\"}"},
      {"{\"builtin_rules\":\"false\"}", 25,
       "{\"error\":\"option 'builtin_rules' must be true or false\"}"},
      {NULL, 3, "{\"error\":\"invalid options length\"}"},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    CHECK(mobrel_engine_new_with_options(BYTES(cases[i].options), cases[i].len) == NULL);
    CHECK_SLOT(cases[i].error);
  }
  CHECK(mobrel_engine_new_with_options(BYTES("{}"), MOBREL_MAX_BYTES + 1) == NULL);
  CHECK_SLOT("{\"error\":\"invalid options length\"}");
}

static void without_builtin_rules_a_document_decides(void) {
  static const char policy[] =
      "policies:\n"
      "  - name: no-posts\n"
      "    when: {tool: http_post}\n"
      "    action: deny\n";
  uint64_t id;
  MobrelEngine *engine = mobrel_engine_new_with_options(BYTES("{\"builtin_rules\":false}"), 23);
  CHECK_INT(mobrel_propose(engine, BYTES("unknown"), LEN("unknown"), NULL, 0, NULL, 0, NULL, 0,
                           &id),
            MOBREL_DENIED); /* an unregistered tool is still refused */
  CHECK_SLOT(
      "{\"allowed\":false,\"reason\":\"Tool 'unknown' is not registered\","
      "\"rule_id\":\"mobrel.builtin.unregistered-tool\"}");
  CHECK_INT(mobrel_load_policies_yaml(engine, BYTES(policy), LEN(policy)), MOBREL_OK);
  CHECK_INT(outbound_after_external(engine), MOBREL_DENIED);
  CHECK_SLOT(
      "{\"allowed\":false,\"reason\":\"Rule no-posts triggered\",\"rule_id\":\"no-posts\"}");
  mobrel_engine_free(engine);
}

int main(void) {
  accepted_options();
  refused_options();
  without_builtin_rules_a_document_decides();
  return check_exit();
}
