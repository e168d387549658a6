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

static void findings_are_named_by_kind(void) {
  static const char key[] = "aws_access_key_id = AKIAIOSFODNN7EXAMPLE";
  static const char commit[] = "commit 9fceb02d0ae598e95dc970b74767f19372d61af8";
  uint64_t call, key_result, commit_result;
  MobrelEngine *named = mobrel_engine_new_with_options(BYTES("{\"finding_labels\":true}"), 23);
  MobrelEngine *plain = mobrel_engine_new();
  MobrelEngine *engines[2];
  size_t i;
  engines[0] = named;
  engines[1] = plain;
  for (i = 0; i < 2; ++i) {
    mobrel_register_tool(engines[i], BYTES("git"), 3, NULL, 0);
    mobrel_propose(engines[i], BYTES("git"), 3, NULL, 0, NULL, 0, NULL, 0, &call);
    mobrel_record_result(engines[i], call, BYTES(key), LEN(key), 0, &key_result);
    mobrel_record_result(engines[i], call, BYTES(commit), LEN(commit), 0, &commit_result);
    CHECK_INT(traced(engines[i], key_result, "injected"), 1);
    CHECK_INT(traced(engines[i], commit_result, "injected"), 1);
  }
  CHECK_INT(traced(named, key_result, "scan:aws_access_key"), 1);
  CHECK_INT(traced(named, key_result, "scan:hex_run"), 0);
  CHECK_INT(traced(named, commit_result, "scan:hex_run"), 1);
  CHECK_INT(traced(named, commit_result, "scan:aws_access_key"), 0);
  CHECK_INT(traced(plain, key_result, "scan:aws_access_key"), 0); /* only when asked for */
  CHECK(mobrel_engine_new_with_options(BYTES("{\"finding_labels\":1}"), 20) == NULL);
  CHECK_SLOT("{\"error\":\"option 'finding_labels' must be true or false\"}");
  mobrel_engine_free(named);
  mobrel_engine_free(plain);
}

int main(void) {
  findings_are_named_by_kind();
  accepted_options();
  refused_options();
  without_builtin_rules_a_document_decides();
  return check_exit();
}
