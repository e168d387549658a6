/* The exports from many threads at once: one engine shared by all, and many engines handed
 * between threads. Run under ThreadSanitizer by scripts/test.sh. */
#define _POSIX_C_SOURCE 200112L /* barriers, in a strict C99 build */

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"

#define THREADS 8
#define ROUNDS 16
/* Recording calls per round: ingest, propose, record_result, and ingest again. */
#define EVENTS_PER_ROUND 4
#define TOTAL_EVENTS (THREADS * ROUNDS * EVENTS_PER_ROUND)

/* Per-thread failures, added up by the main thread (the shared counter of check.c is not
 * meant for concurrent use). */
struct Worker {
  int index;
  MobrelEngine *engine;
  uint64_t ids[ROUNDS * EVENTS_PER_ROUND];
  size_t id_count;
  int failures;
};

static void fail(struct Worker *w, int line, const char *what) {
  ++w->failures;
  fprintf(stderr, "threads_test.c:%d: thread %d: %s\n", line, w->index, what);
}
#define EXPECT(w, cond) ((cond) ? (void)0 : fail((w), __LINE__, #cond))

/* Takes the thread's slot and compares it with the text (NULL: empty). */
static void expect_slot(struct Worker *w, int line, const char *want) {
  uint8_t *ptr = NULL;
  size_t len = 0;
  int32_t code = mobrel_last_error(&ptr, &len);
  int ok = want == NULL ? (code == -5 && ptr == NULL && len == 0)
                        : (code == 0 && len == strlen(want) && memcmp(ptr, want, len) == 0);
  if (!ok) {
    fprintf(stderr, "threads_test.c:%d: thread %d: slot holds (code %d) %.*s, expected %s\n",
            line, w->index, code, code == 0 ? (int)len : 0, code == 0 ? (char *)ptr : "",
            want ? want : "nothing");
    ++w->failures;
  }
  if (code == 0) mobrel_free_string(ptr, len);
}

static void record(struct Worker *w, uint64_t id) { w->ids[w->id_count++] = id; }

static int is_traced(MobrelEngine *engine, uint64_t id, const char *label) {
  int32_t out = -1;
  if (mobrel_is_traced(engine, id, (const uint8_t *)label, strlen(label), &out) != 0) return -1;
  return out;
}

/* One thread's mixed traffic on the shared engine: every export, with checks that only hold
 * if the calls of the other threads neither interleave inside a call nor touch this
 * thread's slot. */
static void *shared_engine_worker(void *arg) {
  struct Worker *w = arg;
  char text[256];
  for (int round = 0; round < ROUNDS; ++round) {
    uint64_t content = 0, call = 0, result = 0, later = 0;

    /* A private engine, created and freed here, between the shared calls. */
    MobrelEngine *own = mobrel_engine_new();
    EXPECT(w, own != NULL);
    EXPECT(w, mobrel_ingest(own, (const uint8_t *)"x", 1, 2, NULL, 0, &content) == 0);
    EXPECT(w, content == 0);
    mobrel_engine_free(own);

    /* A failing policy load leaves a text naming this thread's value. */
    snprintf(text, sizeof text,
             "policies: [{name: r, when: {calls_in_window: {count: t%dr%d, window_minutes: 1}}, "
             "action: deny}]",
             w->index, round);
    EXPECT(w, mobrel_load_policies_yaml(w->engine, (const uint8_t *)text, strlen(text)) == -1);
    char want[512];
    snprintf(want, sizeof want,
             "{\"error\":\"Parse(Error(\\\"policies[0].when.calls_in_window.count: invalid type: "
             "string \\\\\\\"t%dr%d\\\\\\\", expected u32\\\", line: 1, column: 54))\"}",
             w->index, round);
    expect_slot(w, __LINE__, want);

    /* A rule that never fires, loaded by every thread. */
    snprintf(text, sizeof text,
             "policies: [{name: quiet-%d-%d, when: {tool: never_called}, action: deny}]", w->index,
             round);
    EXPECT(w, mobrel_load_policies_yaml(w->engine, (const uint8_t *)text, strlen(text)) == 0);

    snprintf(text, sizeof text, "tool_%d_%d", w->index, round);
    EXPECT(w, mobrel_register_tool(w->engine, (const uint8_t *)"read", 4,
                                   (const uint8_t *)"{\"risk\":\"low\"}", 14) == 0);
    EXPECT(w, mobrel_ingest(w->engine, (const uint8_t *)text, strlen(text), 2, NULL, 0, &content) ==
                  0);
    record(w, content);

    /* An unregistered tool: denied with a text naming it. */
    EXPECT(w, mobrel_propose(w->engine, (const uint8_t *)text, strlen(text), (const uint8_t *)"{}",
                             2, NULL, 0, NULL, 0, &call) == -2);
    record(w, call);
    snprintf(want, sizeof want,
             "{\"allowed\":false,\"reason\":\"Tool '%s' is not registered\",\"rule_id\":\"mobrel."
             "builtin.unregistered-tool\"}",
             text);
    expect_slot(w, __LINE__, want);

    EXPECT(w, mobrel_record_result(w->engine, call, (const uint8_t *)"out", 3, round, &result) == 0);
    record(w, result);
    EXPECT(w, result > call);

    /* A label set on this thread's content reaches every event recorded after it. */
    char label[64];
    snprintf(label, sizeof label, "label-%d-%d", w->index, round);
    EXPECT(w, mobrel_set_label(w->engine, content, (const uint8_t *)label, strlen(label)) == 0);
    EXPECT(w, mobrel_ingest(w->engine, (const uint8_t *)"after", 5, 2, NULL, 0, &later) == 0);
    record(w, later);
    EXPECT(w, is_traced(w->engine, content, label) == 1);
    EXPECT(w, is_traced(w->engine, later, label) == 1);
    EXPECT(w, is_traced(w->engine, later, "never-set") == 0);

    uint8_t *explained = NULL;
    size_t explained_len = 0;
    EXPECT(w, mobrel_explain(w->engine, content, &explained, &explained_len) == 0);
    int prefix = snprintf(want, sizeof want, "{\"text\":\"Event %llu", (unsigned long long)content);
    EXPECT(w, explained_len > (size_t)prefix && memcmp(explained, want, (size_t)prefix) == 0);
    mobrel_free_string(explained, explained_len);

    EXPECT(w, mobrel_explain(w->engine, UINT64_MAX, &explained, &explained_len) == -5);
    expect_slot(w, __LINE__, "{\"error\":\"event not found\"}");
    expect_slot(w, __LINE__, NULL);
  }
  return NULL;
}

static int compare_ids(const void *a, const void *b) {
  uint64_t x = *(const uint64_t *)a, y = *(const uint64_t *)b;
  return x < y ? -1 : x > y;
}

static void one_engine_many_threads(void) {
  MobrelEngine *engine = mobrel_engine_new();
  static struct Worker workers[THREADS];
  pthread_t threads[THREADS];
  for (int i = 0; i < THREADS; ++i) {
    workers[i] = (struct Worker){.index = i, .engine = engine};
    CHECK_INT(pthread_create(&threads[i], NULL, shared_engine_worker, &workers[i]), 0);
  }
  static uint64_t all[TOTAL_EVENTS];
  size_t count = 0;
  for (int i = 0; i < THREADS; ++i) {
    CHECK_INT(pthread_join(threads[i], NULL), 0);
    check_failures += workers[i].failures;
    CHECK_INT(workers[i].id_count, ROUNDS * EVENTS_PER_ROUND);
    for (size_t j = 0; j < workers[i].id_count; ++j) all[count++] = workers[i].ids[j];
  }
  /* Ids are dense: every recording call got its own id, none skipped. */
  qsort(all, count, sizeof all[0], compare_ids);
  CHECK_INT(count, TOTAL_EVENTS);
  for (size_t i = 0; i < count; ++i)
    if (all[i] != i) {
      CHECK_INT(all[i], i);
      break;
    }
  uint64_t next = 0;
  CHECK_INT(mobrel_ingest(engine, BYTES("end"), 3, 2, NULL, 0, &next), 0);
  CHECK_INT(next, TOTAL_EVENTS);
  /* The last event carries every label set by any thread. */
  char label[64];
  for (int t = 0; t < THREADS; ++t)
    for (int r = 0; r < ROUNDS; ++r) {
      snprintf(label, sizeof label, "label-%d-%d", t, r);
      if (traced(engine, next, label) != 1) {
        check_true(0, label, __FILE__, __LINE__);
        t = THREADS;
        break;
      }
    }
  mobrel_engine_free(engine);
}

/* Engines created on one thread, used and freed on another. */
#define HANDOFF_EVENTS 5
static MobrelEngine *handed[THREADS];
static pthread_barrier_t handoff;

static void *handoff_worker(void *arg) {
  struct Worker *w = arg;
  MobrelEngine *mine = mobrel_engine_new();
  uint64_t id = 0;
  for (int i = 0; i < HANDOFF_EVENTS; ++i) {
    EXPECT(w, mobrel_ingest(mine, (const uint8_t *)"c", 1, (uint32_t)(w->index % 5), NULL, 0, &id) ==
                  0);
    EXPECT(w, id == (uint64_t)i);
  }
  handed[w->index] = mine;
  pthread_barrier_wait(&handoff);
  /* The neighbour's engine: its events are all there, and it goes on from them. */
  MobrelEngine *theirs = handed[(w->index + 1) % THREADS];
  EXPECT(w, mobrel_propose(theirs, (const uint8_t *)"t", 1, NULL, 0, NULL, 0, NULL, 0, &id) == -2);
  EXPECT(w, id == HANDOFF_EVENTS);
  expect_slot(w, __LINE__,
              "{\"allowed\":false,\"reason\":\"Tool 't' is not registered\",\"rule_id\":\"mobrel."
              "builtin.unregistered-tool\"}");
  int neighbour_external = ((w->index + 1) % THREADS) % 5 >= 3;
  EXPECT(w, is_traced(theirs, id, "external") == neighbour_external);
  mobrel_engine_free(theirs);
  return NULL;
}

static void many_engines_many_threads(void) {
  static struct Worker workers[THREADS];
  pthread_t threads[THREADS];
  CHECK_INT(pthread_barrier_init(&handoff, NULL, THREADS), 0);
  for (int i = 0; i < THREADS; ++i) {
    workers[i] = (struct Worker){.index = i};
    CHECK_INT(pthread_create(&threads[i], NULL, handoff_worker, &workers[i]), 0);
  }
  for (int i = 0; i < THREADS; ++i) {
    CHECK_INT(pthread_join(threads[i], NULL), 0);
    check_failures += workers[i].failures;
  }
  pthread_barrier_destroy(&handoff);
}

int main(void) {
  one_engine_many_threads();
  many_engines_many_threads();
  return check_exit();
}
