/* An explanation too long to hand out: refused with a text of its own, quickly and without
 * building it, while shorter ones of the same session are handed out as before. */
#define _XOPEN_SOURCE 700
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include "check.h"

/* The process's address space now, in bytes (0 when unknown). */
static unsigned long long address_space(void) {
  unsigned long long pages = 0;
  FILE *statm = fopen("/proc/self/statm", "r");
  if (statm == NULL) return 0;
  if (fscanf(statm, "%llu", &pages) != 1) pages = 0;
  fclose(statm);
  return pages * 4096u;
}

static void long_chain_of_large_labels(void) {
  enum { kEvents = 3000 };
  const size_t label_len = MOBREL_MAX_BYTES; /* 1 MiB, inherited by every later event */
  uint8_t *label = malloc(label_len);
  uint8_t *text = NULL;
  size_t len = 0;
  uint64_t id = 0;
  int i;
  struct rlimit before, capped;
  unsigned long long now;
  MobrelEngine *engine = mobrel_engine_new();
  CHECK(engine != NULL && label != NULL);
  memset(label, 'L', label_len);
  for (i = 0; i < kEvents; ++i)
    CHECK_INT(mobrel_ingest(engine, BYTES("text"), 4, MOBREL_TRUST_USER, NULL, 0, &id), MOBREL_OK);
  CHECK_INT(mobrel_set_label(engine, 0, label, label_len), MOBREL_OK);
  free(label);

  /* Building the last event's text (3000 MiB of labels) would fail under this cap. */
  now = address_space();
  CHECK(now > 0);
  CHECK_INT(getrlimit(RLIMIT_AS, &before), 0);
  capped = before;
  capped.rlim_cur = (rlim_t)(now + (512ull << 20));
  if (before.rlim_max != RLIM_INFINITY && capped.rlim_cur > before.rlim_max)
    capped.rlim_cur = before.rlim_max;
  CHECK_INT(setrlimit(RLIMIT_AS, &capped), 0);

  text = (uint8_t *)&len;
  len = 7;
  CHECK_INT(mobrel_explain(engine, id, &text, &len), MOBREL_REJECTED);
  CHECK(text == (uint8_t *)&len && len == 7); /* out-parameters untouched */
  CHECK_SLOT("{\"error\":\"explanation longer than 67108864 bytes\"}");
  /* Event k lists k + 1 labels of 1 MiB: 63 fit in 64 MiB, 64 do not. */
  CHECK_INT(mobrel_explain(engine, 63, &text, &len), MOBREL_REJECTED);
  CHECK_SLOT("{\"error\":\"explanation longer than 67108864 bytes\"}");
  CHECK_INT(mobrel_explain(engine, 62, &text, &len), MOBREL_OK);
  CHECK(len > 63 * label_len && len <= MOBREL_MAX_EXPLANATION_BYTES);
  CHECK(len > 20 && memcmp(text, "{\"text\":\"Event 62 [LLL", 21) == 0);
  mobrel_free_string(text, len);
  CHECK_SLOT(NULL);
  /* A missing event is still not found. */
  CHECK_INT(mobrel_explain(engine, kEvents, &text, &len), MOBREL_NOT_FOUND);
  CHECK_SLOT("{\"error\":\"event not found\"}");

  CHECK_INT(setrlimit(RLIMIT_AS, &before), 0);
  mobrel_engine_free(engine);
}

int main(void) {
  long_chain_of_large_labels();
  return check_exit();
}
