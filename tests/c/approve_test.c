/* mobrel_approve: a person's answer to an escalated call. What it records, what it lets
 * through (the same call once, never past a deny), what it refuses, and how
 * requires.approval_from reads in engines made with and without enforce_approval_from. */
#include <stdio.h>
#include <string.h>

#include "check.h"

static const char kPolicy[] =
    "policies:\n"
    "  - name: wipe-needs-review\n"
    "    when: {tool: wipe}\n"
    "    action: escalate\n"
    "    message: wiping needs a person\n"
    "  - name: no-wipe-of-root\n"
    "    when:\n"
    "      tool: wipe\n"
    "      arguments: {path: {equals: \"/\"}}\n"
    "    action: deny\n"
    "    message: never the root\n";

static const char kEscalated[] =
    "{\"allowed\":false,\"outcome\":\"escalate\",\"reason\":\"wiping needs a person\","
    "\"rule_id\":\"wipe-needs-review\"}";

static MobrelEngine *engine_with(const char *options, const char *policy) {
  MobrelEngine *engine = mobrel_engine_new_with_options(BYTES(options), strlen(options));
  CHECK(engine != NULL);
  CHECK_INT(mobrel_load_policies_yaml(engine, BYTES(policy), strlen(policy)), MOBREL_OK);
  CHECK_INT(mobrel_register_tool(engine, BYTES("wipe"), LEN("wipe"), NULL, 0), MOBREL_OK);
  return engine;
}

static int32_t propose(MobrelEngine *engine, const char *params, uint64_t *id) {
  return mobrel_propose(engine, BYTES("wipe"), LEN("wipe"), BYTES(params), strlen(params), NULL, 0,
                        NULL, 0, id);
}

static int32_t approve(MobrelEngine *engine, uint64_t call, uint32_t trust, const char *who,
                       uint64_t *id) {
  return mobrel_approve(engine, call, trust, BYTES(who), strlen(who), id);
}

static void check_allowed_by(uint64_t approval, const char *file, int line) {
  char want[96];
  snprintf(want, sizeof want, "{\"allowed\":true,\"approval_event_id\":%llu}",
           (unsigned long long)approval);
  check_slot(want, file, line);
}
#define CHECK_ALLOWED_BY(approval) check_allowed_by((approval), __FILE__, __LINE__)

/* Escalated, approved, allowed once with the approval named; then judged afresh. */
static void approved_call_is_allowed_once(void) {
  MobrelEngine *engine = engine_with("{}", kPolicy);
  uint64_t call, approval, again, after;
  uint8_t *text;
  size_t len;
  CHECK_INT(propose(engine, "{\"path\":\"/tmp/x\"}", &call), MOBREL_ESCALATED);
  CHECK_SLOT(kEscalated);
  CHECK_INT(approve(engine, call, MOBREL_TRUST_USER, "ann", &approval), MOBREL_OK);
  CHECK_SLOT(NULL);
  CHECK_INT(approval, call + 1);

  /* Other parameters are another call: the approval stays open for the approved one. */
  CHECK_INT(propose(engine, "{\"path\":\"/tmp/y\"}", &again), MOBREL_ESCALATED);
  CHECK_SLOT(kEscalated);
  CHECK_INT(propose(engine, "{\"path\":\"/tmp/x\"}", &again), MOBREL_OK);
  CHECK_ALLOWED_BY(approval);
  CHECK_INT(propose(engine, "{\"path\":\"/tmp/x\"}", &after), MOBREL_ESCALATED);
  CHECK_SLOT(kEscalated);

  /* The approval is an event like any: explained, derived from the call it answers. */
  CHECK_INT(mobrel_explain(engine, approval, &text, &len), MOBREL_OK);
  if (len > 0) {
    char want[64];
    snprintf(want, sizeof want, "\"trace_chain\":[%llu]", (unsigned long long)call);
    CHECK(strstr((const char *)text, want) != NULL);
    mobrel_free_string(text, len);
  }
  /* An allowed call is no escalated call; the repeat escalated after it can be approved. */
  CHECK_INT(approve(engine, again, MOBREL_TRUST_USER, "ann", &approval), MOBREL_REJECTED);
  CHECK_INT(approve(engine, after, MOBREL_TRUST_OPERATOR, "ops", &approval), MOBREL_OK);
  CHECK_INT(propose(engine, "{\"path\":\"/tmp/x\"}", &again), MOBREL_OK);
  CHECK_ALLOWED_BY(approval);
  mobrel_engine_free(engine);
}

/* A deny rule that fires for the call wins over the approval of its escalation. */
static void approval_never_lifts_a_deny(void) {
  MobrelEngine *engine = engine_with("{}", kPolicy);
  uint64_t call, approval, again;
  CHECK_INT(propose(engine, "{\"path\":\"/\"}", &call), MOBREL_ESCALATED);
  CHECK_SLOT(
      "{\"allowed\":false,\"outcome\":\"escalate\",\"reason\":\"wiping needs a person\","
      "\"rule_id\":\"wipe-needs-review\"}");
  CHECK_INT(approve(engine, call, MOBREL_TRUST_OPERATOR, "ops", &approval), MOBREL_OK);
  CHECK_INT(propose(engine, "{\"path\":\"/\"}", &again), MOBREL_DENIED);
  CHECK_SLOT("{\"allowed\":false,\"reason\":\"never the root\",\"rule_id\":\"no-wipe-of-root\"}");
  /* A denied call cannot be approved. */
  CHECK_INT(approve(engine, again, MOBREL_TRUST_OPERATOR, "ops", &approval), MOBREL_REJECTED);
  mobrel_engine_free(engine);
}

/* Every refusal, with its text; none records an event. */
#define kTheCall UINT64_MAX /* stands for the escalated call in the table */
static void refusals(void) {
  MobrelEngine *engine = engine_with("{}", kPolicy);
  uint64_t content, call, allowed, out = 77, next;
  char not_escalated[64], allowed_text[64], twice[64];
  CHECK_INT(mobrel_ingest(engine, BYTES("hi"), 2, MOBREL_TRUST_USER, NULL, 0, &content), MOBREL_OK);
  CHECK_INT(propose(engine, "{}", &call), MOBREL_ESCALATED);
  mobrel_register_tool(engine, BYTES("read"), LEN("read"), NULL, 0);
  CHECK_INT(mobrel_propose(engine, BYTES("read"), LEN("read"), NULL, 0, NULL, 0, NULL, 0, &allowed),
            MOBREL_OK);
  snprintf(not_escalated, sizeof not_escalated,
           "{\"error\":\"event %llu is not an escalated call\"}", (unsigned long long)content);
  snprintf(allowed_text, sizeof allowed_text, "{\"error\":\"event %llu is not an escalated call\"}",
           (unsigned long long)allowed);
  snprintf(twice, sizeof twice, "{\"error\":\"call %llu is already approved\"}",
           (unsigned long long)call);
  {
    struct {
      MobrelEngine *engine;
      uint64_t call;
      uint32_t trust;
      const char *approver;
      size_t approver_len;
      int out_null;
      int32_t code;
      const char *text;
    } cases[] = {
        {NULL, kTheCall, MOBREL_TRUST_USER, "ann", 3, 0, MOBREL_REJECTED,
         "{\"error\":\"invalid argument\"}"},
        {engine, kTheCall, MOBREL_TRUST_USER, "ann", 3, 1, MOBREL_REJECTED,
         "{\"error\":\"invalid argument\"}"},
        {engine, kTheCall, MOBREL_TRUST_USER, NULL, 3, 0, MOBREL_REJECTED,
         "{\"error\":\"invalid approver length\"}"},
        {engine, kTheCall, MOBREL_TRUST_USER, "ann", MOBREL_MAX_BYTES + 1, 0, MOBREL_REJECTED,
         "{\"error\":\"invalid approver length\"}"},
        {engine, kTheCall, MOBREL_TRUST_SYSTEM, "ann", 3, 0, MOBREL_REJECTED,
         "{\"error\":\"approvals come from trust user or operator\"}"},
        {engine, kTheCall, MOBREL_TRUST_EXTERNAL, "ann", 3, 0, MOBREL_REJECTED,
         "{\"error\":\"approvals come from trust user or operator\"}"},
        {engine, kTheCall, MOBREL_TRUST_UNKNOWN, "ann", 3, 0, MOBREL_REJECTED,
         "{\"error\":\"approvals come from trust user or operator\"}"},
        {engine, kTheCall, 99, "ann", 3, 0, MOBREL_REJECTED,
         "{\"error\":\"approvals come from trust user or operator\"}"},
        {engine, kTheCall, MOBREL_TRUST_USER, "a\xff", 2, 0, MOBREL_REJECTED,
         "{\"error\":\"invalid approver\"}"},
        {engine, kTheCall, MOBREL_TRUST_USER, "", 0, 0, MOBREL_REJECTED,
         "{\"error\":\"invalid approver\"}"},
        {engine, content, MOBREL_TRUST_USER, "ann", 3, 0, MOBREL_REJECTED, not_escalated},
        {engine, allowed, MOBREL_TRUST_USER, "ann", 3, 0, MOBREL_REJECTED, allowed_text},
        {engine, 12345, MOBREL_TRUST_USER, "ann", 3, 0, MOBREL_NOT_FOUND,
         "{\"error\":\"event not found\"}"},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      out = 77;
      CHECK_INT(mobrel_approve(cases[i].engine, cases[i].call == kTheCall ? call : cases[i].call,
                               cases[i].trust, BYTES(cases[i].approver), cases[i].approver_len,
                               cases[i].out_null ? NULL : &out),
                cases[i].code);
      CHECK_SLOT(cases[i].text);
      CHECK_INT(out, 77); /* not written */
    }
  }
  /* Nothing was recorded: the next event follows the allowed call. */
  CHECK_INT(mobrel_ingest(engine, BYTES("x"), 1, MOBREL_TRUST_USER, NULL, 0, &next), MOBREL_OK);
  CHECK_INT(next, allowed + 1);
  CHECK_INT(approve(engine, call, MOBREL_TRUST_USER, "ann", &out), MOBREL_OK);
  CHECK_INT(out, next + 1);
  CHECK_INT(approve(engine, call, MOBREL_TRUST_OPERATOR, "bob", &out), MOBREL_REJECTED);
  CHECK_SLOT(twice);
  mobrel_engine_free(engine);
}

/* requires.approval_from: never checked in engines made the old way; checked, naming the
 * trust levels that may lift the rule, with enforce_approval_from. */
static void approval_from(void) {
  static const char policy[] =
      "policies:\n"
      "  - name: ops-sign-off\n"
      "    when: {tool: wipe}\n"
      "    action: escalate\n"
      "    requires: {approval_from: [operator]}\n";
  static const char user_text_policy[] =
      "policies:\n"
      "  - name: user-sign-off\n"
      "    when: {tool: wipe}\n"
      "    action: escalate\n"
      "    requires: {approval_from: user}\n";
  static const char enforce[] = "{\"enforce_approval_from\":true}";
  uint64_t call, approval, again;
  MobrelEngine *engine;

  /* The old way: a requires without session_has_input_from never fires. */
  engine = engine_with("{}", policy);
  CHECK_INT(propose(engine, "{}", &call), MOBREL_OK);
  CHECK_SLOT(NULL);
  mobrel_engine_free(engine);
  engine = mobrel_engine_new();
  CHECK_INT(mobrel_load_policies_yaml(engine, BYTES(policy), LEN(policy)), MOBREL_OK);
  mobrel_register_tool(engine, BYTES("wipe"), LEN("wipe"), NULL, 0);
  CHECK_INT(propose(engine, "{}", &call), MOBREL_OK);
  mobrel_engine_free(engine);

  /* Checked: escalated; a user's approval does not lift it, an operator's does. */
  engine = engine_with(enforce, policy);
  CHECK_INT(propose(engine, "{}", &call), MOBREL_ESCALATED);
  CHECK_INT(approve(engine, call, MOBREL_TRUST_USER, "ann", &approval), MOBREL_OK);
  CHECK_INT(propose(engine, "{}", &again), MOBREL_ESCALATED);
  CHECK_SLOT(
      "{\"allowed\":false,\"outcome\":\"escalate\",\"reason\":\"Rule ops-sign-off triggered\","
      "\"rule_id\":\"ops-sign-off\"}");
  CHECK_INT(approve(engine, again, MOBREL_TRUST_OPERATOR, "ops", &approval), MOBREL_OK);
  CHECK_INT(propose(engine, "{}", &again), MOBREL_OK);
  CHECK_ALLOWED_BY(approval);
  /* The user's approval is still open: it never lifts this rule. */
  CHECK_INT(propose(engine, "{}", &again), MOBREL_ESCALATED);
  mobrel_engine_free(engine);

  /* One trust name as text. */
  engine = engine_with(enforce, user_text_policy);
  CHECK_INT(propose(engine, "{}", &call), MOBREL_ESCALATED);
  CHECK_INT(approve(engine, call, MOBREL_TRUST_USER, "ann", &approval), MOBREL_OK);
  CHECK_INT(propose(engine, "{}", &again), MOBREL_OK);
  CHECK_ALLOWED_BY(approval);
  mobrel_engine_free(engine);

  /* The option's own checks. */
  CHECK(mobrel_engine_new_with_options(BYTES("{\"enforce_approval_from\":1}"), 27) == NULL);
  CHECK_SLOT("{\"error\":\"option 'enforce_approval_from' must be true or false\"}");
}

/* An approval is not content the agent saw: a rule asking for user input still fires. */
static void approval_is_no_user_input(void) {
  static const char policy[] =
      "policies:\n"
      "  - name: wipe-needs-review\n"
      "    when: {tool: wipe}\n"
      "    action: escalate\n"
      "  - name: mail-needs-user\n"
      "    when: {tool: mail}\n"
      "    action: deny\n"
      "    requires: {session_has_input_from: [user]}\n";
  MobrelEngine *engine = engine_with("{}", policy);
  uint64_t call, approval, mail;
  mobrel_register_tool(engine, BYTES("mail"), LEN("mail"), NULL, 0);
  CHECK_INT(propose(engine, "{}", &call), MOBREL_ESCALATED);
  CHECK_INT(approve(engine, call, MOBREL_TRUST_USER, "ann", &approval), MOBREL_OK);
  CHECK_INT(mobrel_propose(engine, BYTES("mail"), LEN("mail"), NULL, 0, NULL, 0, NULL, 0, &mail),
            MOBREL_DENIED);
  mobrel_engine_free(engine);
}

int main(void) {
  approved_call_is_allowed_once();
  approval_never_lifts_a_deny();
  refusals();
  approval_from();
  approval_is_no_user_input();
  return check_exit();
}
