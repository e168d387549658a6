/* The C side of propose_bench.mjs: the same proposals through the C interface, timed here.
 *
 * Usage: propose_loop allow|deny ROUNDS CALLS
 * Each round makes an engine, registers "search" and proposes CALLS calls; "allow" uses an
 * engine without the built-in rules (every call allowed, no text handed out), "deny" the
 * default engine and an unregistered tool (every call denied, its decision text taken and
 * released). Prints the median nanoseconds per call over the rounds. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "mobrel.h"

static double now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

static int compare(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

int main(int argc, char **argv) {
  if (argc != 4 || (strcmp(argv[1], "allow") != 0 && strcmp(argv[1], "deny") != 0)) {
    fprintf(stderr, "usage: propose_loop allow|deny ROUNDS CALLS\n");
    return 2;
  }
  const int allow = strcmp(argv[1], "allow") == 0;
  const int rounds = atoi(argv[2]);
  const int calls = atoi(argv[3]);
  if (rounds <= 0 || calls <= 0) return 2;
  static const char options[] = "{\"builtin_rules\":false}";
  static const char params[] = "{\"q\":\"x\"}";
  const char *tool = allow ? "search" : "ghost";
  double *per_call = malloc(sizeof(double) * (size_t)rounds);
  if (per_call == NULL) return 1;
  for (int round = 0; round < rounds; round++) {
    MobrelEngine *engine =
        allow ? mobrel_engine_new_with_options((const uint8_t *)options, sizeof options - 1)
              : mobrel_engine_new();
    mobrel_register_tool(engine, (const uint8_t *)"search", 6, NULL, 0);
    const double start = now_ns();
    for (int call = 0; call < calls; call++) {
      uint64_t event = 0;
      const int32_t code =
          mobrel_propose(engine, (const uint8_t *)tool, strlen(tool), (const uint8_t *)params,
                         sizeof params - 1, NULL, 0, NULL, 0, &event);
      if (code != (allow ? MOBREL_OK : MOBREL_DENIED) || event != (uint64_t)call) {
        fprintf(stderr, "unexpected code %d for call %d\n", (int)code, call);
        return 1;
      }
      if (!allow) {
        uint8_t *text = NULL;
        size_t length = 0;
        if (mobrel_last_error(&text, &length) != MOBREL_OK) return 1;
        mobrel_free_string(text, length);
      }
    }
    per_call[round] = (now_ns() - start) / calls;
    mobrel_engine_free(engine);
  }
  qsort(per_call, (size_t)rounds, sizeof(double), compare);
  printf("%.1f\n", per_call[rounds / 2]);
  free(per_call);
  return 0;
}
