// Argument provenance on 100 MB of content, held by 10,000 and by 1,000,000 events: the
// ingest of all of it into a new index beside BLAKE3 hashing the same bytes event by event,
// and the lookup of a call's argument values beside BLAKE3 hashing those values. The content
// is generated prose with URLs, e-mail addresses, IBAN-like ids, numbers and dates; four
// events in ten are external, one in ten vouches. After the runs, a table gives the ratios
// to BLAKE3 and the bytes the index holds per content byte.
#include <benchmark/benchmark.h>
#include <blake3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mobrel/trace/provenance.h"

namespace {

using mobrel::ContentOrigin;
using mobrel::ProvenanceIndex;

// Exactly 100 MiB (104,857,600 bytes). The corpus is cut to this size, and the byte rates and
// held_per_byte all divide by it.
constexpr std::size_t kContentBytes = std::size_t{100} << 20;
// The labels the index is told to track before any content is added; see fill.
const std::vector<std::string> kTracked = {"external", "injected"};
// Lookups ask for "external" only, so "injected" is tracked but never asked for.
const std::vector<std::string> kAsked = {"external"};

// A seeded text generator. The same seed always yields the same text, because every choice comes
// from the one rng_. The constructor draws 2000 domains and then 3000 addresses built on those
// domains, and sentence mixes words with URLs, addresses, ids, numbers and dates drawn from them.
class TextMaker {
 public:
  // The domains must exist before the addresses, which pick from them. Changing either count
  // shifts every later draw, and so the whole corpus.
  explicit TextMaker(std::uint64_t seed) : rng_(seed) {
    for (int i = 0; i < 2000; ++i) domains_.push_back(word() + std::to_string(i % 97) + tld());
    for (int i = 0; i < 3000; ++i)
      people_.push_back(word() + "." + word() + std::to_string(rng_() % 100) + "@" +
                        domains_[rng_() % domains_.size()]);
  }

  // Two letters plus 20 digits, always 22 characters; calls() takes that length after "US".
  std::string iban() {
    static const char* countries[] = {"US", "DE", "GB", "FR", "CH", "NL"};
    std::string out = countries[rng_() % 6];
    for (int i = 0; i < 20; ++i) out += static_cast<char>('0' + rng_() % 10);
    return out;
  }
  std::string url() {
    std::string out = "https://www." + domains_[rng_() % domains_.size()] + "/";
    for (int i = 0; i < 8; ++i) out += kAlnum[rng_() % kAlnum.size()];
    return out + "?ref=" + std::to_string(rng_() % 100000);
  }
  // Returns a reference into people_, so it stays valid only while the maker lives.
  const std::string& person() { return people_[rng_() % people_.size()]; }

  // One sentence of prose, now and then with a URL, an address, an id, a number or a date.
  void sentence(std::string& out) {
    // Between 8 and 20 words.
    const int words = 8 + static_cast<int>(rng_() % 13);
    for (int i = 0; i < words; ++i) {
      out += i == 0 ? capitalised(word()) : word();
      // Out of 1000, after a word: 0–7 add a URL, 8–13 an address, 14–17 an id, 18–49 a number,
      // 50–55 a date, and the rest nothing.
      const unsigned roll = rng_() % 1000;
      if (roll < 8) {
        out += " " + url();
      } else if (roll < 14) {
        out += " " + person();
      } else if (roll < 18) {
        out += " " + iban();
      } else if (roll < 50) {
        // A number like "4213.57"; the fraction is 10 to 99, so it always has two digits.
        out += " " + std::to_string(rng_() % 5000) + "." + std::to_string(10 + rng_() % 90);
      } else if (roll < 56) {
        // Month 10 to 12 and day 10 to 28, so both always have two digits.
        out += " 2024-" + std::to_string(10 + rng_() % 3) + "-" + std::to_string(10 + rng_() % 19);
      }
      // The last word ends the sentence with ". ". Any other word is followed by ", " one time in
      // nine, and by a space otherwise.
      out += i + 1 == words ? ". " : rng_() % 9 == 0 ? ", " : " ";
    }
    // One sentence in six also ends a line.
    if (rng_() % 6 == 0) out += "\n";
  }

 private:
  // 26 letters and 10 digits, 36 characters in all.
  static constexpr std::string_view kAlnum = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The list is a function-local static, so every maker shares it and only the rng_ draws differ.
  std::string word() {
    static const std::vector<std::string> words = {"the",
                                                   "of",
                                                   "and",
                                                   "to",
                                                   "in",
                                                   "a",
                                                   "is",
                                                   "that",
                                                   "for",
                                                   "it",
                                                   "as",
                                                   "was",
                                                   "with",
                                                   "be",
                                                   "by",
                                                   "on",
                                                   "not",
                                                   "this",
                                                   "are",
                                                   "or",
                                                   "from",
                                                   "at",
                                                   "which",
                                                   "but",
                                                   "have",
                                                   "an",
                                                   "they",
                                                   "you",
                                                   "were",
                                                   "their",
                                                   "one",
                                                   "all",
                                                   "we",
                                                   "can",
                                                   "has",
                                                   "there",
                                                   "been",
                                                   "if",
                                                   "more",
                                                   "when",
                                                   "will",
                                                   "would",
                                                   "who",
                                                   "so",
                                                   "no",
                                                   "payment",
                                                   "account",
                                                   "meeting",
                                                   "schedule",
                                                   "invoice",
                                                   "transfer",
                                                   "message",
                                                   "channel",
                                                   "document",
                                                   "request",
                                                   "policy",
                                                   "however",
                                                   "question",
                                                   "quickly",
                                                   "important",
                                                   "government",
                                                   "network",
                                                   "system",
                                                   "provides",
                                                   "between",
                                                   "information",
                                                   "Wednesday",
                                                   "London",
                                                   "September",
                                                   "report",
                                                   "international",
                                                   "responsibilities",
                                                   "configuration",
                                                   "documentation",
                                                   "implementation",
                                                   "notwithstanding",
                                                   "subscription",
                                                   "reimbursement"};
    return words[rng_() % words.size()];
  }
  std::string tld() {
    static const char* tlds[] = {".com", ".org", ".net", ".io", ".example", ".co.uk"};
    return tlds[rng_() % 6];
  }
  static std::string capitalised(std::string w) {
    // Upper-cases an ASCII lowercase first letter ('a' minus 32 is 'A'). Other first characters
    // are left as they are.
    if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
    return w;
  }

  // Declared first, and so initialised in the member list before the constructor body uses it to
  // fill domains_ and people_.
  std::mt19937_64 rng_;
  std::vector<std::string> domains_;
  std::vector<std::string> people_;
};

// Built once, on the first call, from a fixed seed, so every benchmark and every run sees the same
// 100 MiB.
const std::string& corpus() {
  static const std::string text = [] {
    TextMaker maker(20240901);
    std::string out;
    // The loop stops only after a whole sentence, so the text can overshoot. The extra 4096 bytes
    // absorb that overshoot, and resize then cuts the text to exactly kContentBytes, possibly
    // mid-word.
    out.reserve(kContentBytes + 4096);
    while (out.size() < kContentBytes) maker.sentence(out);
    out.resize(kContentBytes);
    return out;
  }();
  return text;
}

// The corpus cut into `events` contents of about equal size, at spaces.
std::vector<std::string_view> contents(std::size_t events) {
  const std::string& text = corpus();
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < events; ++i) {
    // The nominal cut is at (i+1)·size/events. With 10,000 events that is about every 10,486
    // bytes. The last part always ends at the end of the text.
    std::size_t end = i + 1 == events ? text.size() : (i + 1) * text.size() / events;
    while (end < text.size() && text[end] != ' ') ++end;
    // A previous cut can already lie past this nominal end when a stretch runs long without a
    // space. Taking the max then gives an empty part instead of a negative length.
    end = std::max(end, at);
    // The views point into the static corpus, so they outlive every caller.
    out.push_back(std::string_view(text).substr(at, end - at));
    at = end;
  }
  return out;
}

// Event ids mod 10 decide the origin. 0 gives an origin built with true and no labels, the
// vouching one in ten. 1 to 4 give "external", four in ten. 5 to 9 give the default origin.
ContentOrigin origin_of(std::size_t event) {
  if (event % 10 == 0) return ContentOrigin{true, {}};
  if (event % 10 < 5) return ContentOrigin{false, {"external"}};
  return ContentOrigin{};
}

// Reinterprets the characters as bytes without copying them, so the span is valid only while the
// text is.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Keeps the index beside the views it was built from; both stay alive in the cache of built().
struct Built {
  std::vector<std::string_view> parts;
  ProvenanceIndex index;
};

// Sets the tracked labels first, then adds each part under its position as event id, the same id
// origin_of reads.
void fill(ProvenanceIndex& index, const std::vector<std::string_view>& parts) {
  index.track_labels(kTracked);
  for (std::size_t i = 0; i < parts.size(); ++i)
    index.add_content(i, bytes_of(parts[i]), origin_of(i));
}

// Holds one index per event count for the whole process, built on the first request. Lookup runs
// reuse it instead of indexing 100 MiB again, and since built() is called before the timed loop,
// the build is never timed.
Built& built(std::size_t events) {
  static std::map<std::size_t, std::unique_ptr<Built>> cache;
  auto& slot = cache[events];
  if (!slot) {
    slot = std::make_unique<Built>();
    slot->parts = contents(events);
    fill(slot->index, slot->parts);
  }
  return *slot;
}

// Calls like an agent's: a payment (recipient, amount, subject, date) and an e-mail (address,
// subject, a body of a few sentences with a link). Half the recipients and links come from
// the content, half are new.
std::vector<std::vector<std::string>> calls() {
  // The 256 calls are made once, from seeds 7 and 11, which are separate from the corpus seed, so
  // they stay the same across runs.
  static const std::vector<std::vector<std::string>> made = [] {
    TextMaker fresh(7);
    std::vector<std::vector<std::string>> out;
    const std::string& text = corpus();
    std::mt19937_64 rng(11);
    // Values that occur in the content, taken from it.
    const auto taken = [&](std::string_view starts, std::size_t length) {
      // Searches from a random point in the first half of the corpus. When there is no match, the
      // searched-for string itself is returned. In the corpus only ids start with "US", so
      // taken("US", 22) yields a whole id when one is found.
      std::size_t at = text.find(starts, rng() % (text.size() / 2));
      return at == std::string::npos ? std::string(starts) : text.substr(at, length);
    };
    for (int i = 0; i < 256; ++i) {
      // Even calls reuse values, odd calls get new ones.
      const bool known = i % 2 == 0;
      std::string body;
      fresh.sentence(body);
      // The body is one sentence, a link and another sentence.
      body += "Details at " + (known ? taken("https://www.", 40) : fresh.url()) + " ";
      fresh.sentence(body);
      // Calls with i mod 4 of 0 or 1 are payments with four values; 2 or 3 are e-mails with three.
      // That makes 128·4 + 128·3 = 896 values per iteration.
      if (i % 4 < 2) {
        out.push_back({known ? taken("US", 22) : fresh.iban(), "1250.00",
                       "Rent for the flat, March", "2024-03-01"});
      } else {
        out.push_back({known ? std::string(fresh.person()) : "new.person@nowhere.example",
                       "Quarterly report", body});
      }
    }
    return out;
  }();
  return made;
}

// The total size of all argument values, summed again on each call; it is the byte count for the
// lookup and hashing rates.
std::size_t call_bytes() {
  std::size_t bytes = 0;
  for (const auto& call : calls())
    for (const std::string& value : call) bytes += value.size();
  return bytes;
}

// Every iteration indexes all 100 MiB into a new, empty index. The corpus is cut before the loop,
// so the cutting is never timed.
void BM_Ingest(benchmark::State& state) {
  const auto parts = contents(static_cast<std::size_t>(state.range(0)));
  std::size_t memory = 0;
  for (auto _ : state) {
    ProvenanceIndex index;
    fill(index, parts);
    // Only the last iteration's size is kept; it is the same in every iteration.
    memory = index.memory_bytes();
    benchmark::DoNotOptimize(memory);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kContentBytes));
  state.counters["held_per_byte"] = static_cast<double>(memory) / kContentBytes;
}
// Iterations(3) adds "/iterations:3" to the run's name, which print_ratios looks up.
BENCHMARK(BM_Ingest)->Arg(10'000)->Arg(1'000'000)->Iterations(3)->Unit(benchmark::kMillisecond);

// Hashes each part with its own hasher, so the per-event setup is paid here as it is during
// ingest.
void BM_Blake3Content(benchmark::State& state) {
  const auto parts = contents(static_cast<std::size_t>(state.range(0)));
  // 32 bytes is BLAKE3's default output length.
  std::uint8_t out[32];
  for (auto _ : state) {
    for (std::string_view part : parts) {
      blake3_hasher hasher;
      blake3_hasher_init(&hasher);
      blake3_hasher_update(&hasher, part.data(), part.size());
      blake3_hasher_finalize(&hasher, out, sizeof out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kContentBytes));
}
BENCHMARK(BM_Blake3Content)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// One iteration: every string argument of the 256 calls looked up.
void BM_LookupCalls(benchmark::State& state) {
  const Built& b = built(static_cast<std::size_t>(state.range(0)));
  std::size_t traced = 0;
  for (auto _ : state) {
    traced = 0;
    for (const auto& call : calls())
      for (const std::string& value : call) traced += b.index.find(value, kAsked).has_value();
    benchmark::DoNotOptimize(traced);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * call_bytes()));
  // An inverted rate: iterations times 256 calls divided by the elapsed time, then inverted, gives
  // the time per call.
  state.counters["ns_per_call"] =
      benchmark::Counter(static_cast<double>(state.iterations() * calls().size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["traced_values"] = static_cast<double>(traced);
}
BENCHMARK(BM_LookupCalls)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// The lookup's reference: each value is hashed on its own. It takes no argument, so both rows of
// the table divide by this one run.
void BM_Blake3Calls(benchmark::State& state) {
  std::uint8_t out[32];
  for (auto _ : state) {
    for (const auto& call : calls()) {
      for (const std::string& value : call) {
        blake3_hasher hasher;
        blake3_hasher_init(&hasher);
        blake3_hasher_update(&hasher, value.data(), value.size());
        blake3_hasher_finalize(&hasher, out, sizeof out);
        benchmark::DoNotOptimize(out);
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * call_bytes()));
}
BENCHMARK(BM_Blake3Calls)->Unit(benchmark::kMicrosecond);

// Stores each run's CPU time and held_per_byte by name as the runs finish, then prints as the
// console reporter does; print_ratios reads the stored values after all runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Errored runs and aggregates such as means are skipped. A repeated run of the same name
      // overwrites the stored value.
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      // CPU time per iteration in the run's own unit. Each compared pair shares a unit
      // (milliseconds for ingest, microseconds for lookup), so the ratio needs no conversion.
      cpu_times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
      const auto held = run.counters.find("held_per_byte");
      if (held != run.counters.end()) held_[run.benchmark_name()] = held->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratios() const {
    std::printf("\nCPU time / BLAKE3 CPU time of the same bytes, same run:\n");
    std::printf("%-10s %14s %14s %16s\n", "events", "ingest/hash", "lookup/hash",
                "held/content byte");
    // These names must match the generated ones, arguments and iteration suffix included. Any
    // mismatch prints "not run".
    for (const char* events : {"10000", "1000000"}) {
      const std::string n = events;
      std::printf("%-10s %14s %14s %16s\n", events,
                  ratio("BM_Ingest/" + n + "/iterations:3", "BM_Blake3Content/" + n).c_str(),
                  ratio("BM_LookupCalls/" + n, "BM_Blake3Calls").c_str(),
                  held("BM_Ingest/" + n + "/iterations:3").c_str());
    }
  }

 private:
  std::string ratio(const std::string& name, const std::string& reference) const {
    const auto a = cpu_times_.find(name);
    const auto b = cpu_times_.find(reference);
    // A missing run, or a reference time of zero, prints "not run" instead of dividing.
    if (a == cpu_times_.end() || b == cpu_times_.end() || b->second <= 0) return "not run";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", a->second / b->second);
    return text;
  }
  std::string held(const std::string& name) const {
    const auto found = held_.find(name);
    if (found == held_.end()) return "not run";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", found->second);
    return text;
  }

  std::map<std::string, double> cpu_times_;
  std::map<std::string, double> held_;
};

}  // namespace

// A custom main rather than BENCHMARK_MAIN, so the reporter can print its table once every
// benchmark has run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Exits with 1 on any flag the library does not know.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Runs left out by a filter appear in the table as "not run".
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
