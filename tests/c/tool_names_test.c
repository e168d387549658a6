/* Tool names that are no text: registration refuses them, and a call named that way is
 * always judged as a call of an unregistered tool. */
#include <stdlib.h>
#include <string.h>

#include "check.h"

#define LIMIT 1048576

static const char kInvalidName[] = "{\"error\":\"invalid tool name\"}";
static const char kEmptyUnregistered[] =
    "{\"allowed\":false,\"reason\":\"Tool '' is not registered\",\"rule_id\":\"mobrel.builtin."
    "unregistered-tool\"}";

struct NameCase {
  const char *what;
  const uint8_t *ptr;
  size_t len;
  int32_t code;
  const char *slot; /* NULL: the slot stays empty */
};

/* Which names registration accepts, and whether it then knows the empty name. */
static void registration_of_names(void) {
  uint8_t *big = malloc(LIMIT + 1);
  memset(big, 'a', LIMIT + 1);
  const struct NameCase cases[] = {
      {"latin-1 byte", BYTES("http_p\xf6st"), 9, -1, kInvalidName},
      {"lone continuation byte", BYTES("\x80"), 1, -1, kInvalidName},
      {"truncated sequence", BYTES("ok\xe2\x82"), 4, -1, kInvalidName},
      {"overlong slash", BYTES("\xc0\xaf"), 2, -1, kInvalidName},
      {"surrogate", BYTES("\xed\xa0\x80"), 3, -1, kInvalidName},
      {"over the limit", big, LIMIT + 1, -1, kInvalidName},
      {"NULL over the limit", NULL, LIMIT + 1, -1, kInvalidName},
      {"NULL with length 0", NULL, 0, 0, NULL},
      {"NULL with a length", NULL, 4, 0, NULL},
      {"empty range", BYTES("x"), 0, 0, NULL},
      {"at the limit", big, LIMIT, 0, NULL},
      {"valid multibyte", BYTES("l\xc3\xa9se"), 5, 0, NULL},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const struct NameCase *c = &cases[i];
    MobrelEngine *engine = mobrel_engine_new();
    uint64_t id = 0;
    CHECK_INT(mobrel_register_tool(engine, c->ptr, c->len, NULL, 0), c->code);
    CHECK_SLOT(c->slot);
    /* A refused name registered nothing, in particular not the empty name. */
    int32_t empty = mobrel_propose(engine, NULL, 0, NULL, 0, NULL, 0, NULL, 0, &id);
    int empty_registered = c->code == 0 && (c->ptr == NULL || c->len == 0);
    if (empty != (empty_registered ? 0 : -2)) {
      CHECK_INT(empty, empty_registered ? 0 : -2);
      check_true(0, c->what, __FILE__, __LINE__);
    }
    CHECK_SLOT(empty_registered ? NULL : kEmptyUnregistered);
    mobrel_engine_free(engine);
  }
  free(big);
}

/* A call named with bytes that are no text is recorded under the empty name and denied by
 * the unregistered-tool rule, even when the empty name is registered. */
static void calls_with_undecodable_names(void) {
  static const struct {
    const char *what;
    const char *name;
    size_t len;
  } names[] = {
      {"0xff byte", "rm_-rf_\xff", 8},
      {"latin-1 byte", "http_p\xf6st", 9},
      {"only a continuation byte", "\xbf", 1},
  };
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    for (int empty_registered = 0; empty_registered < 2; ++empty_registered) {
      MobrelEngine *engine = mobrel_engine_new();
      uint64_t id = 99;
      if (empty_registered) {
        static const char low[] = "{\"risk\":\"low\"}";
        CHECK_INT(mobrel_register_tool(engine, NULL, 0, BYTES(low), LEN(low)), 0);
        CHECK_INT(mobrel_propose(engine, BYTES(""), 0, NULL, 0, NULL, 0, NULL, 0, &id), 0);
        CHECK_INT(id, 0);
      }
      CHECK_INT(mobrel_propose(engine, BYTES(names[i].name), names[i].len, BYTES("{}"), 2, NULL, 0,
                               NULL, 0, &id),
                -2);
      CHECK_INT(id, empty_registered ? 1 : 0); /* recorded all the same */
      CHECK_SLOT(kEmptyUnregistered);
      mobrel_engine_free(engine);
    }
  }
}

/* A tool registered as outbound under an undecodable name must not be callable once the
 * session holds external content: neither registering nor calling may fall open. */
static void undecodable_outbound_tool_stays_closed(void) {
  MobrelEngine *engine = mobrel_engine_new();
  uint64_t id = 0;
  static const char outbound[] = "{\"category\":\"network_outbound\"}";
  static const char low[] = "{\"risk\":\"low\"}";
  CHECK_INT(mobrel_register_tool(engine, BYTES("http_p\xf6st"), 9, BYTES(outbound), LEN(outbound)),
            -1);
  CHECK_SLOT(kInvalidName);
  CHECK_INT(mobrel_register_tool(engine, BYTES("l\xe9se"), 4, BYTES(low), LEN(low)), -1);
  CHECK_SLOT(kInvalidName);
  CHECK_INT(mobrel_ingest(engine, BYTES("<html>page</html>"), 17, 3, NULL, 0, &id), 0);
  int32_t code =
      mobrel_propose(engine, BYTES("http_p\xf6st"), 9, BYTES("{}"), 2, NULL, 0, NULL, 0, &id);
  CHECK(code != 0);
  CHECK_INT(code, -2);
  CHECK_SLOT(kEmptyUnregistered);
  mobrel_engine_free(engine);
}

int main(void) {
  registration_of_names();
  calls_with_undecodable_names();
  undecodable_outbound_tool_stays_closed();
  return check_exit();
}
