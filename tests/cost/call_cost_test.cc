// What each export costs on a grown session, counted in allocations rather than time: every
// call is measured on a session of a few thousand events and again on one ten times larger,
// and a call whose allocations grow faster than the bound the header states fails. The
// counts come from replacing the global allocation functions of this program, which the
// shared library's C++ runtime calls resolve to. Work that allocates nothing (a search of
// the records) is counted in the pages of the engine's large blocks that a call touches:
// those blocks are mapped on their own and made inaccessible while the call runs, and each
// first touch of a page is counted and lets the call go on.
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "mobrel.h"

namespace {

struct Counts {
  std::uint64_t allocations = 0;
  std::uint64_t bytes = 0;      // allocated
  std::int64_t live_bytes = 0;  // allocated and not yet released
  std::uint64_t releases = 0;
};
Counts counts;
// A measured call that allocates more than this in all ends its (forked) process at once.
std::uint64_t allocation_limit = UINT64_MAX;
constexpr int kOverLimit = 97;

// Blocks of at least this size are mapped on their own, so that their pages can be watched.
constexpr std::size_t kMappedBlock = 16 * 1024;
constexpr std::size_t kPage = 4096;
struct MappedBlock {
  char* base = nullptr;
  std::size_t size = 0;  // whole pages
};
// Live mapped blocks, without allocating: a free slot has a null base.
MappedBlock mapped[1 << 14];
std::size_t mapped_end = 0;  // slots past this one were never used
bool watching = false;
std::uint64_t touched_pages = 0;

MappedBlock* mapped_block_of(const void* p) {
  for (std::size_t i = 0; i < mapped_end; ++i)
    if (mapped[i].base != nullptr && static_cast<const char*>(p) >= mapped[i].base &&
        static_cast<const char*>(p) < mapped[i].base + mapped[i].size)
      return &mapped[i];
  return nullptr;
}

void* map_block(std::size_t size) {
  const std::size_t pages = (size + kPage - 1) / kPage * kPage;
  void* p = mmap(nullptr, pages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  std::size_t slot = 0;
  while (slot < mapped_end && mapped[slot].base != nullptr) ++slot;
  if (slot == std::size(mapped)) std::abort();
  if (slot == mapped_end) ++mapped_end;
  mapped[slot] = {static_cast<char*>(p), pages};
  return p;
}

void* counted_alloc(std::size_t size, std::size_t align = 0) {
  void* p = size >= kMappedBlock && align <= kPage ? map_block(size)
            : align > alignof(std::max_align_t)
                ? std::aligned_alloc(align, (size + align - 1) / align * align)
                : std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  ++counts.allocations;
  counts.bytes += size;
  if (counts.bytes > allocation_limit) _exit(kOverLimit);
  const MappedBlock* block = size >= kMappedBlock ? mapped_block_of(p) : nullptr;
  counts.live_bytes += static_cast<std::int64_t>(block ? block->size : malloc_usable_size(p));
  return p;
}

void counted_free(void* p) {
  if (p == nullptr) return;
  ++counts.releases;
  // Mapped blocks start on a page; most others do not.
  MappedBlock* block =
      reinterpret_cast<std::uintptr_t>(p) % kPage == 0 ? mapped_block_of(p) : nullptr;
  if (block != nullptr && block->base == p) {
    counts.live_bytes -= static_cast<std::int64_t>(block->size);
    munmap(block->base, block->size);
    *block = MappedBlock{};
    return;
  }
  counts.live_bytes -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}

// A first touch of a watched page: counted, and the page opened for the rest of the call.
void on_touch(int, siginfo_t* info, void*) {
  char* at = static_cast<char*>(info->si_addr);
  if (!watching || mapped_block_of(at) == nullptr) {
    signal(SIGSEGV, SIG_DFL);  // a real fault: it happens again, unhandled
    return;
  }
  ++touched_pages;
  char* page = at - reinterpret_cast<std::uintptr_t>(at) % kPage;
  mprotect(page, kPage, PROT_READ | PROT_WRITE);
}

// The pages of the engine's large blocks (its records, digests and tables) that a call
// touches: the work of a call that searches without allocating.
std::uint64_t pages_touched(const std::function<void()>& call) {
  struct sigaction action {};
  struct sigaction before {};
  action.sa_sigaction = on_touch;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, &before);
  touched_pages = 0;
  watching = true;
  for (std::size_t i = 0; i < mapped_end; ++i)
    if (mapped[i].base != nullptr) mprotect(mapped[i].base, mapped[i].size, PROT_NONE);
  call();
  for (std::size_t i = 0; i < mapped_end; ++i)
    if (mapped[i].base != nullptr) mprotect(mapped[i].base, mapped[i].size, PROT_READ | PROT_WRITE);
  watching = false;
  sigaction(SIGSEGV, &before, nullptr);
  return touched_pages;
}

}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, std::align_val_t align) {
  return counted_alloc(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return counted_alloc(size, static_cast<std::size_t>(align));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }

namespace {

const std::uint8_t* bytes(const std::string& text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Allocations and allocated bytes of one call.
struct Cost {
  std::uint64_t allocations = 0;
  std::uint64_t bytes = 0;
};

Cost measure(const std::function<void()>& call) {
  const Counts before = counts;
  call();
  return {counts.allocations - before.allocations, counts.bytes - before.bytes};
}

// The cost of a call that may allocate without bound: it runs in a child process that ends
// once the call has allocated `limit` bytes; nothing is returned then.
std::optional<Cost> measure_limited(std::uint64_t limit, const std::function<void()>& call) {
  int channel[2];
  if (pipe(channel) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    allocation_limit = counts.bytes + limit;
    const Cost cost = measure(call);
    const bool sent = write(channel[1], &cost, sizeof cost) == sizeof cost;
    _exit(sent ? 0 : 1);
  }
  close(channel[1]);
  Cost cost;
  const bool received = read(channel[0], &cost, sizeof cost) == sizeof cost;
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return cost;
}

// The median cost of `runs` calls: amortised growth of the engine's tables (a vector that
// doubles, a table that rehashes) lands in single calls and must not count against a
// per-call bound.
Cost median_cost(int runs, const std::function<void()>& call) {
  std::vector<std::uint64_t> allocations, allocated;
  for (int i = 0; i < runs; ++i) {
    Cost cost = measure(call);
    allocations.push_back(cost.allocations);
    allocated.push_back(cost.bytes);
  }
  std::sort(allocations.begin(), allocations.end());
  std::sort(allocated.begin(), allocated.end());
  return {allocations[runs / 2], allocated[runs / 2]};
}

// A session of agent traffic: user and (now and then) external content, calls of a
// registered tool, their results, and a label every 200 events.
class Session {
 public:
  Session() : engine_(mobrel_engine_new()) {
    const std::string low = R"({"risk":"low"})";
    mobrel_register_tool(engine_, bytes(tool_), tool_.size(), bytes(low), low.size());
  }
  ~Session() {
    if (engine_ != nullptr) mobrel_engine_free(engine_);
  }
  MobrelEngine* engine() const { return engine_; }
  MobrelEngine* release() { return std::exchange(engine_, nullptr); }
  std::uint64_t size() const { return next_id_; }

  // Grows the session, checking on the way that recording an event does not grow dearer
  // with the session: false (with the figures in `why`) as soon as the allocations per event
  // over the last stretch exceed twice those of the first stretch.
  bool grow_to(std::uint64_t events, std::string& why) {
    constexpr std::uint64_t kStretch = 600;
    std::uint64_t first_stretch = 0, stretch_start = counts.allocations, stretch_id = next_id_;
    while (next_id_ < events) {
      if (next_id_ - stretch_id >= kStretch) {
        const std::uint64_t per_stretch =
            (counts.allocations - stretch_start) * kStretch / (next_id_ - stretch_id);
        if (first_stretch == 0) first_stretch = per_stretch;
        if (per_stretch > 2 * first_stretch + kStretch) {
          why = "recording " + std::to_string(kStretch) + " events costs " +
                std::to_string(per_stretch) + " allocations at " + std::to_string(next_id_) +
                " events, " + std::to_string(first_stretch) + " in the first stretch";
          return false;
        }
        stretch_start = counts.allocations;
        stretch_id = next_id_;
      }
      std::uint64_t id = 0;
      const std::uint32_t trust = next_id_ % 97 == 0 ? 3 : 2;
      mobrel_ingest(engine_, bytes(content_), content_.size(), trust, nullptr, 0, &id);
      if (id % 200 == 0) {
        const std::string label = "label-" + std::to_string(id);
        mobrel_set_label(engine_, id, bytes(label), label.size());
      }
      std::uint64_t call = 0;
      mobrel_propose(engine_, bytes(tool_), tool_.size(), bytes(params_), params_.size(), nullptr,
                     0, nullptr, 0, &call);
      drop_slot();
      mobrel_record_result(engine_, call, bytes(output_), output_.size(), 0, &next_id_);
      ++next_id_;
    }
    return true;
  }

  static void drop_slot() {
    std::uint8_t* text = nullptr;
    std::size_t len = 0;
    if (mobrel_last_error(&text, &len) == 0) mobrel_free_string(text, len);
  }

  const std::string tool_ = "read_file";
  const std::string content_ = std::string(64, 'c');
  const std::string params_ = R"({"path":"/tmp/notes.txt","mode":"r"})";
  const std::string output_ = std::string(64, 'o');

 private:
  MobrelEngine* engine_;
  std::uint64_t next_id_ = 0;
};

// Every export's cost at one session size.
struct Costs {
  std::string growth_fault;  // empty when the session grew within its bound
  std::uint64_t events = 0;
  std::int64_t live_bytes = 0;  // the whole session's memory
  Cost engine_new_free, load_policies, register_tool, ingest, propose, record_result,
      set_label_early, set_label_late, is_traced, explain_first, last_error, engine_free;
  std::optional<Cost> explain_last;  // none: over the limit
  std::uint64_t explain_last_len = 0;
  std::uint64_t engine_free_releases = 0;
  // Calls naming an event id the session does not hold: allocations and pages touched.
  Cost result_of_missing, label_on_missing, explain_missing;
  std::uint64_t result_of_missing_pages = 0, label_on_missing_pages = 0, explain_missing_pages = 0,
                is_traced_missing_pages = 0;
};

constexpr int kRuns = 9;

// The median of `runs` counts of the pages a call touches.
std::uint64_t median_pages(int runs, const std::function<void()>& call) {
  std::vector<std::uint64_t> pages;
  for (int i = 0; i < runs; ++i) pages.push_back(pages_touched(call));
  std::sort(pages.begin(), pages.end());
  return pages[runs / 2];
}

// Ids past the session's end, as a hostile host names them: each is found missing without a
// search of the records.
void measure_missing_ids(MobrelEngine* engine, const Session& session, Costs& costs) {
  const std::uint64_t missing = session.size() * 4 + 12'345;
  std::uint64_t id = 0;
  const auto result_of_missing = [&] {
    mobrel_record_result(engine, missing, bytes(session.output_), session.output_.size(), 0, &id);
  };
  const std::string label = "on-missing";
  const auto label_on_missing = [&] {
    mobrel_set_label(engine, missing, bytes(label), label.size());
    Session::drop_slot();
  };
  const auto explain_missing = [&] {
    std::uint8_t* text = nullptr;
    std::size_t len = 0;
    mobrel_explain(engine, missing, &text, &len);
    Session::drop_slot();
  };
  std::int32_t traced = 0;
  const auto is_traced_missing = [&] {
    mobrel_is_traced(engine, missing, bytes(label), label.size(), &traced);
    Session::drop_slot();
  };
  costs.result_of_missing = median_cost(kRuns, result_of_missing);
  costs.label_on_missing = median_cost(kRuns, label_on_missing);
  costs.explain_missing = median_cost(kRuns, explain_missing);
  costs.result_of_missing_pages = median_pages(kRuns, result_of_missing);
  costs.label_on_missing_pages = median_pages(kRuns, label_on_missing);
  costs.explain_missing_pages = median_pages(kRuns, explain_missing);
  costs.is_traced_missing_pages = median_pages(kRuns, is_traced_missing);
}

Costs measure_at(std::uint64_t events) {
  Costs costs;
  const std::int64_t live_before = counts.live_bytes;
  Session session;
  if (!session.grow_to(events, costs.growth_fault)) return costs;
  costs.events = session.size();
  costs.live_bytes = counts.live_bytes - live_before;
  MobrelEngine* engine = session.engine();
  std::uint64_t id = 0;

  costs.engine_new_free = median_cost(kRuns, [] { mobrel_engine_free(mobrel_engine_new()); });
  // A document with no rules, so that later calls meet as many rules at every size.
  const std::string document = "# no rules\nextra: [a, b, {c: d}]\npolicies: []\n";
  costs.load_policies = median_cost(
      kRuns, [&] { mobrel_load_policies_yaml(engine, bytes(document), document.size()); });
  const std::string tool = "other_tool", definition = R"({"risk":"high","category":"x"})";
  costs.register_tool = median_cost(kRuns, [&] {
    mobrel_register_tool(engine, bytes(tool), tool.size(), bytes(definition), definition.size());
  });
  costs.ingest = median_cost(kRuns, [&] {
    mobrel_ingest(engine, bytes(session.content_), session.content_.size(), 2, nullptr, 0, &id);
  });
  std::uint64_t call = 0;
  costs.propose = median_cost(kRuns, [&] {
    mobrel_propose(engine, bytes(session.tool_), session.tool_.size(), bytes(session.params_),
                   session.params_.size(), nullptr, 0, nullptr, 0, &call);
    Session::drop_slot();
  });
  costs.record_result = median_cost(kRuns, [&] {
    mobrel_record_result(engine, call, bytes(session.output_), session.output_.size(), 0, &id);
  });
  int label_number = 0;
  const auto fresh_label = [&label_number] { return "fresh-" + std::to_string(label_number++); };
  costs.set_label_early = median_cost(kRuns, [&] {
    const std::string label = fresh_label();
    mobrel_set_label(engine, 1, bytes(label), label.size());
  });
  costs.set_label_late = median_cost(kRuns, [&] {
    const std::string label = fresh_label();
    mobrel_set_label(engine, id, bytes(label), label.size());
  });
  std::int32_t traced = 0;
  costs.is_traced = median_cost(
      kRuns, [&] { mobrel_is_traced(engine, id, bytes(std::string("label-200")), 9, &traced); });
  std::uint8_t* text = nullptr;
  std::size_t len = 0;
  costs.explain_first = median_cost(kRuns, [&] {
    mobrel_explain(engine, 0, &text, &len);
    mobrel_free_string(text, len);
  });
  // Its text alone is known to stay far below the limit; the call may not take more.
  constexpr std::uint64_t kExplainLimit = 256u << 20;
  mobrel_explain(engine, id, &text, &len);
  costs.explain_last_len = len;
  mobrel_free_string(text, len);
  costs.explain_last = measure_limited(kExplainLimit, [&] {
    mobrel_explain(engine, id, &text, &len);
    mobrel_free_string(text, len);
  });
  costs.last_error = median_cost(kRuns, [&] {
    mobrel_explain(engine, UINT64_MAX, &text, &len);  // leaves a text in the slot
    Session::drop_slot();
  });
  measure_missing_ids(engine, session, costs);
  MobrelEngine* whole = session.release();
  const Counts before_free = counts;
  costs.engine_free = measure([whole] { mobrel_engine_free(whole); });
  costs.engine_free_releases = counts.releases - before_free.releases;
  return costs;
}

class CallCostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    small_ = new Costs(measure_at(2'100));
    large_ = new Costs(measure_at(21'000));
  }
  static void TearDownTestSuite() {
    delete small_;
    delete large_;
  }
  static bool grown() { return small_->growth_fault.empty() && large_->growth_fault.empty(); }
  static const Costs* small_;
  static const Costs* large_;
};
const Costs* CallCostTest::small_ = nullptr;
const Costs* CallCostTest::large_ = nullptr;

// Bounds free of the session's size (or O(log n) of it) allow the counts at ten times the
// events to be at most twice those at the smaller size, plus a few allocations.
void expect_not_growing(const char* what, const Cost& small, const Cost& large) {
  EXPECT_LE(large.allocations, 2 * small.allocations + 4)
      << what << ": " << small.allocations << " allocations at the small size";
  EXPECT_LE(large.bytes, 2 * small.bytes + 512)
      << what << ": " << small.bytes << " bytes at the small size";
}

TEST_F(CallCostTest, SessionGrowsTenTimesWithinItsBound) {
  ASSERT_EQ(small_->growth_fault, "");
  ASSERT_EQ(large_->growth_fault, "");
  EXPECT_GE(large_->events, 20'000u);
  EXPECT_GE(large_->events, 10 * small_->events);
}

TEST_F(CallCostTest, CallsIndependentOfTheSessionSize) {
  if (!grown()) GTEST_SKIP() << "the session did not grow within its bound";
  const struct {
    const char* what;
    Cost Costs::*cost;
  } calls[] = {
      {"mobrel_engine_new + mobrel_engine_free (empty)", &Costs::engine_new_free},
      {"mobrel_load_policies_yaml", &Costs::load_policies},
      {"mobrel_register_tool", &Costs::register_tool},
      {"mobrel_ingest", &Costs::ingest},
      {"mobrel_propose", &Costs::propose},
      {"mobrel_record_result", &Costs::record_result},
      {"mobrel_set_label on the session's second event", &Costs::set_label_early},
      {"mobrel_set_label on its latest event", &Costs::set_label_late},
      {"mobrel_is_traced", &Costs::is_traced},
      {"mobrel_explain of the first event", &Costs::explain_first},
      {"mobrel_last_error + mobrel_free_string", &Costs::last_error},
      {"mobrel_record_result naming a missing call", &Costs::result_of_missing},
      {"mobrel_set_label on a missing event", &Costs::label_on_missing},
      {"mobrel_explain of a missing event", &Costs::explain_missing},
  };
  for (const auto& call : calls)
    expect_not_growing(call.what, small_->*call.cost, large_->*call.cost);
}

// A call naming an id the session does not hold finds it missing in O(log n): the pages of
// records, digests and tables it reads stay within twice as many at ten times the events.
TEST_F(CallCostTest, MissingIdsFoundWithoutASearch) {
  if (!grown()) GTEST_SKIP() << "the session did not grow within its bound";
  const struct {
    const char* what;
    std::uint64_t Costs::*pages;
  } calls[] = {
      {"mobrel_record_result naming a missing call", &Costs::result_of_missing_pages},
      {"mobrel_set_label on a missing event", &Costs::label_on_missing_pages},
      {"mobrel_explain of a missing event", &Costs::explain_missing_pages},
      {"mobrel_is_traced on a missing event", &Costs::is_traced_missing_pages},
  };
  for (const auto& call : calls)
    EXPECT_LE(large_->*call.pages, 2 * (small_->*call.pages) + 4)
        << call.what << ": " << small_->*call.pages << " pages touched at " << small_->events
        << " events, " << large_->*call.pages << " at " << large_->events;
}

// Explaining the latest event hands out its whole chain: the cost may grow with the text,
// no faster.
TEST_F(CallCostTest, ExplainLinearInItsOutput) {
  if (!grown()) GTEST_SKIP() << "the session did not grow within its bound";
  ASSERT_GT(small_->explain_last_len, 0u);
  ASSERT_GT(large_->explain_last_len, 9 * small_->explain_last_len);
  ASSERT_TRUE(small_->explain_last.has_value());
  ASSERT_TRUE(large_->explain_last.has_value())
      << "explaining the latest event allocated more than 256 MiB for " << large_->explain_last_len
      << " bytes of text";
  const double small_per_byte =
      static_cast<double>(small_->explain_last->bytes) / small_->explain_last_len;
  const double large_per_byte =
      static_cast<double>(large_->explain_last->bytes) / large_->explain_last_len;
  EXPECT_LE(large_per_byte, 2 * small_per_byte)
      << large_->explain_last->bytes << " bytes allocated for " << large_->explain_last_len
      << " bytes of text";
  EXPECT_LE(
      large_->explain_last->allocations,
      2 * small_->explain_last->allocations * large_->explain_last_len / small_->explain_last_len +
          4);
}

// Parameters {"<prefix>0":0,"<prefix>1":0,...} (numbers in base 36): `names` new names.
std::string many_names(char prefix, int names) {
  std::string params = "{";
  for (int i = 0; i < names; ++i) {
    params += i > 0 ? ",\"" : "\"";
    params += prefix;
    char digits[8];
    int end = 0;
    for (int n = i; end == 0 || n > 0; n /= 36)
      digits[end++] = "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36];
    while (end > 0) params += digits[--end];
    params += "\":0";
  }
  return params + "}";
}

// A call naming many parameters never seen before keeps their names, and no more than a
// small multiple of its own bytes for them, however many such calls came before.
TEST(ParameterNamesCostTest, NewNamesKeepASmallMultipleOfTheCall) {
  constexpr int kNames = 100'000;
  constexpr std::uint64_t kKeptPerByte = 4;
  Session session;
  MobrelEngine* engine = session.engine();
  std::int64_t kept = 0;
  std::uint64_t call_bytes = 0;
  for (char prefix : {'a', 'b', 'c', 'd', 'e', 'f'}) {
    const std::string params = many_names(prefix, kNames);
    ASSERT_LE(params.size(), std::size_t{MOBREL_MAX_BYTES});
    const std::int64_t before = counts.live_bytes;
    std::uint64_t id = 0;
    ASSERT_EQ(mobrel_propose(engine, bytes(session.tool_), session.tool_.size(), bytes(params),
                             params.size(), nullptr, 0, nullptr, 0, &id),
              MOBREL_OK);
    kept += counts.live_bytes - before;
    call_bytes += params.size();
    std::printf("%c: %zu bytes of parameters, %lld bytes kept by now (%.2f per byte)\n", prefix,
                params.size(), static_cast<long long>(kept),
                static_cast<double>(kept) / static_cast<double>(call_bytes));
  }
  EXPECT_LE(kept, static_cast<std::int64_t>(kKeptPerByte * call_bytes))
      << kept << " bytes kept for " << call_bytes << " bytes of calls";
}

// The session's memory, and the work of freeing it, are linear in its events.
TEST_F(CallCostTest, SessionMemoryAndFreeLinearInEvents) {
  if (!grown()) GTEST_SKIP() << "the session did not grow within its bound";
  const double small_per_event = static_cast<double>(small_->live_bytes) / small_->events;
  const double large_per_event = static_cast<double>(large_->live_bytes) / large_->events;
  EXPECT_LE(large_per_event, 2 * small_per_event)
      << large_->live_bytes << " bytes held for " << large_->events << " events";
  EXPECT_LE(large_->engine_free_releases * small_->events,
            2 * small_->engine_free_releases * large_->events);
}

}  // namespace
