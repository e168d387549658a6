/* A C host built against an installed mobrel: the header it compiled with must be the
 * package's version, and one call must be judged as the built-in rules say. */
#include <stdio.h>
#include <string.h>

#include "mobrel.h"

#define TEXT(s) (const uint8_t *)(s), strlen(s)

int main(void) {
  static const char rule[] = "mobrel.default.external-trace-containment";
  MobrelEngine *engine = mobrel_engine_new();
  uint64_t page = 0, call = 0;
  uint8_t *why = NULL;
  size_t len = 0;
  int failures = 0;
  int32_t code;

  if (strcmp(MOBREL_VERSION_STRING, EXPECTED_VERSION) != 0) {
    fprintf(stderr, "header version %s, package version %s\n", MOBREL_VERSION_STRING,
            EXPECTED_VERSION);
    ++failures;
  }
  mobrel_register_tool(engine, TEXT("http_post"), TEXT("{\"category\":\"network_outbound\"}"));
  if (mobrel_ingest(engine, TEXT("<html>"), MOBREL_TRUST_EXTERNAL, NULL, 0, &page) != MOBREL_OK)
    ++failures;
  code = mobrel_propose(engine, TEXT("http_post"), TEXT("{}"), NULL, 0, &page, 1, &call);
  if (code != MOBREL_DENIED || mobrel_last_error(&why, &len) != MOBREL_OK) {
    fprintf(stderr, "propose gave %d\n", code);
    ++failures;
  } else {
    if (len < strlen(rule) || strstr((const char *)why, rule) == NULL) ++failures;
    printf("denied: %.*s\n", (int)len, (const char *)why);
    mobrel_free_string(why, len);
  }
  mobrel_engine_free(engine);
  return failures;
}
