// The content scan's kernels on 1 MiB texts of different kinds, each next to BLAKE3 hashing
// the same bytes, which every reported tool output also goes through. Targets: the scan at
// least as fast as the hash on every input, and the adversarial inputs within 3x the prose
// time. BLAKE3 runs twice: as the library dispatches it (AVX-512 where the processor has
// it) and, where the processor has AVX2, with the library's AVX2 code forced, the fair
// reference for the AVX2 kernel.
//
// Runs every kernel this processor has; `--kernel=NAME[,NAME...]` or MOBREL_SCAN_KERNEL
// (avx512, avx2, words) picks some. Benchmark's own flags work as usual, e.g.
// `--benchmark_filter=prose`. After the runs, a table gives each kernel's CPU time per input
// as a ratio to the AVX2 BLAKE3 time of the same input in the same run, and each kernel's
// slowest near-miss input as a ratio to its prose time.
#include <benchmark/benchmark.h>
#include <blake3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scan/dispatch.h"
#include "scan/patterns.h"

// The library's AVX2 compression of many inputs at once (its x86-64 assembly), declared as
// the library declares it internally.
#if defined(__x86_64__)
extern "C" void blake3_hash_many_avx2(const std::uint8_t* const* inputs, std::size_t num_inputs,
                                      std::size_t blocks, const std::uint32_t key[8],
                                      std::uint64_t counter, bool increment_counter,
                                      std::uint8_t flags, std::uint8_t flags_start,
                                      std::uint8_t flags_end, std::uint8_t* out);
#endif

namespace {

constexpr std::size_t kSize = std::size_t{1} << 20;

// The kinds of generated text. kInputs gives each kind its benchmark-name suffix and its place in
// the table, and make builds its bytes and the answer the scan must give for it.
enum class Input {
  kProse,
  kJson,
  kMultilingual,
  kHexNearMiss,
  kSsnNearMiss,
  kRepeatedJwtPrefix,
  kJwtPrefixLongRun,
  kRepeatedSkPrefix,
  kAwsNearMiss,
  kRepeatedAwsPrefix,
};

// Chooses with rng() % options.size(), so the list must not be empty. An option listed twice is
// twice as likely to be chosen.
std::string pick(std::mt19937& rng, const std::vector<std::string>& options) {
  return options[rng() % options.size()];
}

// Returns n decimal digits, each from rng() % 10.
std::string digits(std::mt19937& rng, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>('0' + rng() % 10);
  return out;
}

// Builds sentences of 8 to 27 words (8 + rng() % 20) from the fixed word list. About one word in
// 40 is followed by a number of 1 to 4 digits.
std::string prose(std::mt19937& rng) {
  static const std::vector<std::string> words = {
      "the",     "of",       "and",     "to",          "in",          "a",          "is",
      "that",    "for",      "it",      "as",          "was",         "with",       "be",
      "by",      "on",       "not",     "he",          "this",        "are",        "or",
      "his",     "from",     "at",      "which",       "but",         "have",       "an",
      "they",    "you",      "were",    "their",       "one",         "all",        "we",
      "can",     "her",      "has",     "there",       "been",        "if",         "more",
      "when",    "will",     "would",   "who",         "so",          "no",         "agent",
      "model",   "request",  "policy",  "document",    "engineering", "well-known", "results",
      "however", "question", "quickly", "important",   "government",  "long-term",  "network",
      "system",  "provides", "between", "information", "Wednesday",   "London",     "September"};
  std::string out;
  while (out.size() < kSize) {
    const int sentence = 8 + static_cast<int>(rng() % 20);
    for (int i = 0; i < sentence; ++i) {
      std::string word = pick(rng, words);
      // Subtracting 32 turns an ASCII lowercase letter into its capital. The comparison's result
      // (0 or 1) scales it, so a word that already starts with a capital, such as "London", keeps
      // its first letter.
      if (i == 0) word[0] = static_cast<char>(word[0] - 32 * (word[0] >= 'a' && word[0] <= 'z'));
      out += word;
      if (rng() % 40 == 0) {
        out += ' ';
        out += digits(rng, 1 + static_cast<int>(rng() % 4));
      }
      // Repeated entries weight the choice: a plain space is 4 of the 8 separators, and ". " is 2
      // of the 5 sentence endings.
      out += (i + 1 == sentence) ? pick(rng, {". ", ". ", "? ", "! ", ".\n\n"})
                                 : pick(rng, {" ", " ", " ", " ", " ", ", ", "; ", " - "});
    }
  }
  // The loop overshoots by up to one word and its separator, so resize trims the text to exactly
  // kSize, possibly in the middle of a word.
  out.resize(kSize);
  return out;
}

// Builds JSON-style records whose ids count up from 100000, so no two records are alike. Each
// record holds a uuid in 8-4-4-4-12 hex groups, an email, a timestamp, a score, two tags and a
// URL. The text is cut at kSize wherever the last record happens to reach.
std::string json(std::mt19937& rng) {
  static const std::vector<std::string> names = {"Ada Lovelace", "Alan Turing", "Grace Hopper",
                                                 "Edsger Dijkstra", "Barbara Liskov"};
  static const std::vector<std::string> tags = {"\"urgent\"", "\"billing\"", "\"eu-west-1\"",
                                                "\"follow_up\"", "\"v2\""};
  static const char* kHexDigits = "0123456789abcdef";
  auto hex = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += kHexDigits[rng() % 16];
    return out;
  };
  std::string out = "{\"status\":\"ok\",\"items\":[";
  for (int id = 100000; out.size() < kSize; ++id) {
    out += "{\"id\":" + std::to_string(id) + ",\"uuid\":\"" + hex(8) + "-" + hex(4) + "-" + hex(4) +
           "-" + hex(4) + "-" + hex(12) + "\",\"name\":\"" + pick(rng, names) +
           "\",\"email\":\"user" + std::to_string(id) + "@example.com\",\"created_at\":\"2024-" +
           digits(rng, 1) + "1-1" + digits(rng, 1) + "T1" + digits(rng, 1) + ":3" + digits(rng, 1) +
           ":00Z\",\"score\":0." + digits(rng, 6) + ",\"tags\":[" + pick(rng, tags) + "," +
           pick(rng, tags) + "],\"url\":\"https://api.example.com/v1/items/" + std::to_string(id) +
           "?expand=owner\",\"active\":" + (rng() % 2 ? "true" : "false") + "},\n";
  }
  out.resize(kSize);
  return out;
}

// Appends randomly chosen sentences in several scripts, so most of the bytes belong to multi-byte
// UTF-8 sequences.
std::string multilingual(std::mt19937& rng) {
  static const std::vector<std::string> sentences = {
      "人工智能代理在执行工具调用之前需要检查策略。",
      "東京の天気は明日も晴れるでしょう。",
      "데이터는 안전하게 보관되어야 합니다. ",
      "يجب على الوكيل التحقق من السياسة قبل كل استدعاء. ",
      "الرقم ١٢٣ في القائمة ٤٥. ",
      "Агент должен проверить политику перед вызовом. ",
      "Привет, мир! Это тест — номер 42. ",
      "Ελληνικά γράμματα και αριθμοί. ",
      "हिंदी में एक वाक्य, संख्या १२३४. ",
      "Café, naïve, façade: déjà vu. "};
  std::string out;
  while (out.size() < kSize) out += pick(rng, sentences);
  // Cut at a character boundary.
  std::size_t end = kSize;
  while ((static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
  // Masking with 0xC0 and getting 0x80 marks a continuation byte, and stepping back over those
  // lands on a lead byte. For example, if out[kSize] is the second byte of a three-byte character,
  // end moves back to kSize - 1, the whole character is dropped, and one space is appended.
  out.resize(end);
  out.append(kSize - end, ' ');
  return out;
}

// Writes runs of 31 hex characters in mixed case, each followed by one of five separators, so no
// unbroken hex run reaches 32 characters. The 22 in rng() % 22 is the length of kHexDigits.
std::string hex_near_miss(std::mt19937& rng) {
  static const char* kHexDigits = "0123456789abcdefABCDEF";
  static const std::vector<std::string> separators = {" ", "\n", ",", ":", "/"};
  std::string out;
  while (out.size() < kSize) {
    for (int i = 0; i < 31; ++i) out += kHexDigits[rng() % 22];
    out += pick(rng, separators);
  }
  out.resize(kSize);
  return out;
}

// Writes digit groups around the dash shape 3-2-4 with one change in each case: other group
// lengths (cases 0, 1, 2 and the default), a letter just before (case 3) or just after (case 4).
std::string ssn_near_miss(std::mt19937& rng) {
  std::string out;
  while (out.size() < kSize) {
    switch (rng() % 6) {
      case 0:
        out += digits(rng, 3) + "-" + digits(rng, 2) + "-" + digits(rng, 3);
        break;
      case 1:
        out += digits(rng, 2) + "-" + digits(rng, 3) + "-" + digits(rng, 4);
        break;
      case 2:
        out += digits(rng, 3) + "-" + digits(rng, 2) + "-" + digits(rng, 5);
        break;
      case 3:
        // Adding a char to a std::string yields a string, so this writes "a" followed by the digit
        // groups.
        out += 'a' + (digits(rng, 3) + "-" + digits(rng, 2) + "-" + digits(rng, 4));
        break;
      case 4:
        out += digits(rng, 3) + "-" + digits(rng, 2) + "-" + digits(rng, 4) + "x";
        break;
      default:
        out += digits(rng, 3) + "-" + digits(rng, 3) + "-" + digits(rng, 3);
        break;
    }
    out += pick(rng, {" ", ", ", "\n", "; "});
  }
  out.resize(kSize);
  return out;
}

// Repeats the unit until there are at least kSize bytes, then trims. For the three-byte "eyJ",
// 349,526 copies make 1,048,578 bytes, and the trim of 2 leaves only "e" of the last copy.
std::string repeated(const std::string& unit) {
  std::string out;
  while (out.size() < kSize) out += unit;
  out.resize(kSize);
  return out;
}

// A generated input and the answer the scan must give for it. In make, only repeated_aws_prefix is
// marked suspicious.
struct Text {
  std::string bytes;
  bool suspicious;
};

// Each call seeds its own generator with 12345, so the library hash, the AVX2 hash and every
// kernel see the same bytes for a given input.
Text make(Input input) {
  std::mt19937 rng(12345);
  switch (input) {
    case Input::kProse:
      return {prose(rng), false};
    case Input::kJson:
      return {json(rng), false};
    case Input::kMultilingual:
      return {multilingual(rng), false};
    case Input::kHexNearMiss:
      return {hex_near_miss(rng), false};
    case Input::kSsnNearMiss:
      return {ssn_near_miss(rng), false};
    case Input::kRepeatedJwtPrefix:
      return {repeated("eyJ"), false};
    case Input::kJwtPrefixLongRun:
      // The lengths add up to 3 + (kSize - 5) + 2 = kSize: the prefix, one long run of 'x', then
      // ".e" at the very end.
      return {"eyJ" + std::string(kSize - 5, 'x') + ".e", false};
    case Input::kRepeatedSkPrefix:
      return {repeated("sk-"), false};
    case Input::kAwsNearMiss:
      return {repeated("AKIAQWERTYUIOP01234 "), false};
    case Input::kRepeatedAwsPrefix:
      return {repeated("AKIA"), true};
  }
  // Reached only for a value outside the enumerators, and gives empty bytes with the answer false.
  return {};
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Checks the answer with both the reference matcher and the chosen kernel before timing, then
// times only the kernel. Each iteration counts kSize bytes.
void scan_with(benchmark::State& state, Input input, mobrel::detail::Kernel kernel) {
  const Text text = make(input);
  // The expected answer, found pattern by pattern; a near miss that matched would measure
  // an early exit instead of a full scan.
  if (mobrel::detail::matches_suspicious_by_pattern(bytes_of(text.bytes)) != text.suspicious ||
      mobrel::detail::scan_with(kernel, bytes_of(text.bytes)) != text.suspicious) {
    state.SkipWithError("input does not give the expected answer");
    return;
  }
  // DoNotOptimize keeps the result in use, so the scan call is not dropped from the loop.
  for (auto _ : state)
    benchmark::DoNotOptimize(mobrel::detail::scan_with(kernel, bytes_of(text.bytes)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.bytes.size()));
}

// Uses the library hasher with its own dispatch. A fresh hasher is made in each iteration, so init
// and finalize are part of the timed cost.
void blake3(benchmark::State& state, Input input) {
  const Text text = make(input);
  std::array<std::uint8_t, BLAKE3_OUT_LEN> digest{};
  for (auto _ : state) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, text.bytes.data(), text.bytes.size());
    blake3_hasher_finalize(&hasher, digest.data(), digest.size());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.bytes.size()));
}

#if defined(__x86_64__)
// The BLAKE3 digest of `bytes`, whose length is a power-of-two number of 1 KiB chunks, with
// every compression done by the AVX2 code: the chunks, then each level of parent nodes,
// eight at a time.
class Blake3Avx2 {
 public:
  // Keeps one input pointer and one 32-byte chaining value per chunk: for kSize that is 1024
  // pointers and 32 KiB. Both buffers are sized here, so digest must be given bytes of this same
  // length.
  explicit Blake3Avx2(std::size_t size) : inputs_(size / kChunk), cvs_(size / kChunk * 32) {}

  // The first call hashes all n chunks, each of kChunk / 64 = 16 blocks. The counter starts at 0
  // and goes up by one per chunk, and the start and end flags mark each chunk's first and last
  // block. The 32-byte chaining values are written one after another into cvs_.
  std::array<std::uint8_t, 32> digest(const std::string& bytes) {
    static constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                             0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
    constexpr std::uint8_t kChunkStart = 1, kChunkEnd = 2, kParent = 4, kRoot = 8;
    std::size_t n = bytes.size() / kChunk;
    for (std::size_t i = 0; i < n; ++i) {
      inputs_[i] = reinterpret_cast<const std::uint8_t*>(bytes.data()) + i * kChunk;
    }
    blake3_hash_many_avx2(inputs_.data(), n, kChunk / 64, kIv, 0, true, 0, kChunkStart, kChunkEnd,
                          cvs_.data());
    // Parent i reads the 64 bytes at offset 64 * i, which hold chaining values 2i and 2i + 1.
    // Parents take counter 0 with no increment, and their start and end flags are 0 because each
    // parent is a single block. For 1024 chunks this makes ten levels, from 512 parents down to 1.
    // When n == 2 the single parent gets kRoot. Halving needs n to be a power of two.
    for (; n > 1; n /= 2) {
      for (std::size_t i = 0; i < n / 2; ++i) inputs_[i] = cvs_.data() + 64 * i;
      // Parents overwrite the first half of the level below, already read by then (the
      // inputs of each group of eight precede its outputs).
      blake3_hash_many_avx2(inputs_.data(), n / 2, 1, kIv, 0, false,
                            static_cast<std::uint8_t>(kParent | (n == 2 ? kRoot : 0)), 0, 0,
                            cvs_.data());
    }
    std::array<std::uint8_t, 32> out{};
    // After the last level, the root's output is the first 32 bytes of cvs_.
    std::copy_n(cvs_.begin(), 32, out.begin());
    return out;
  }

 private:
  // The length of a BLAKE3 chunk in bytes.
  static constexpr std::size_t kChunk = 1024;
  std::vector<const std::uint8_t*> inputs_;
  std::vector<std::uint8_t> cvs_;
};

// Compares one digest with the library's before timing, then times only the AVX2 path. The
// hasher's buffers are reused across iterations.
void blake3_avx2(benchmark::State& state, Input input) {
  const Text text = make(input);
  Blake3Avx2 hasher(text.bytes.size());
  // The same digest as the library's own hasher, or the reference measures something else.
  std::array<std::uint8_t, BLAKE3_OUT_LEN> expected{};
  blake3_hasher reference;
  blake3_hasher_init(&reference);
  blake3_hasher_update(&reference, text.bytes.data(), text.bytes.size());
  blake3_hasher_finalize(&reference, expected.data(), expected.size());
  if (hasher.digest(text.bytes) != expected) {
    state.SkipWithError("AVX2 BLAKE3 digest differs from the library's");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(hasher.digest(text.bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.bytes.size()));
}
#endif

// Times the matcher that tests each pattern in turn on the same input, for comparison with the
// kernels.
void pattern_by_pattern(benchmark::State& state, Input input) {
  const Text text = make(input);
  for (auto _ : state) {
    benchmark::DoNotOptimize(mobrel::detail::matches_suspicious_by_pattern(bytes_of(text.bytes)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.bytes.size()));
}

// This order sets both the order in which benchmarks are registered and the rows of the ratio
// table. Each name becomes a benchmark suffix, as in "BM_Scan/<kernel>/prose".
constexpr std::array<std::pair<const char*, Input>, 10> kInputs = {{
    {"prose", Input::kProse},
    {"json", Input::kJson},
    {"multilingual", Input::kMultilingual},
    {"hex_near_miss", Input::kHexNearMiss},
    {"ssn_near_miss", Input::kSsnNearMiss},
    {"repeated_jwt_prefix", Input::kRepeatedJwtPrefix},
    {"jwt_prefix_long_run", Input::kJwtPrefixLongRun},
    {"repeated_sk_prefix", Input::kRepeatedSkPrefix},
    {"aws_near_miss", Input::kAwsNearMiss},
    {"repeated_aws_prefix", Input::kRepeatedAwsPrefix},
}};

// The kernels named in a comma-separated list; false when a name is unknown or the
// processor lacks the kernel.
bool add_kernels(std::string_view list, std::vector<mobrel::detail::Kernel>& kernels) {
  // Takes the text before each comma as a name. substr(0, npos) takes the rest of the list, and
  // after the last name the list becomes empty, which ends the loop. A name given twice is added
  // twice.
  const auto available = mobrel::detail::available_kernels();
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    const auto kernel = mobrel::detail::kernel_named(name);
    // Rejects both a name kernel_named does not know and a known kernel that is missing from
    // available_kernels. The first failure ends parsing with false, and main then returns 1.
    if (!kernel || std::find(available.begin(), available.end(), *kernel) == available.end()) {
      std::fprintf(stderr, "scan_bench: no kernel \"%.*s\" on this processor\n",
                   static_cast<int>(name.size()), name.data());
      return false;
    }
    kernels.push_back(*kernel);
  }
  return true;
}

// The console output as usual, the CPU times kept by benchmark name for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps only per-iteration runs that had no error. Aggregate rows and skipped benchmarks are not
  // stored, so they read as 0 in the table. A later run with the same name overwrites the earlier
  // time.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
        cpu_times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints one row per input and one column per kernel. Each value is the scan's CPU time divided
  // by the BM_Blake3Avx2 time of the same input, or 0.00 when either time is missing.
  void print_ratios(const std::vector<mobrel::detail::Kernel>& kernels) const {
    std::printf("\nCPU time / BLAKE3 AVX2 CPU time of the same input, same run:\n%-20s", "input");
    for (mobrel::detail::Kernel kernel : kernels) {
      std::printf(" %8.*s", static_cast<int>(mobrel::detail::kernel_name(kernel).size()),
                  mobrel::detail::kernel_name(kernel).data());
    }
    std::printf("\n");
    std::map<mobrel::detail::Kernel, double> worst;
    for (const auto& [name, input] : kInputs) {
      const double reference = time_of(std::string("BM_Blake3Avx2/") + name);
      std::printf("%-20s", name);
      for (mobrel::detail::Kernel kernel : kernels) {
        const double scan = time_of(scan_name(kernel, name));
        // Under 0.005 the value would print as 0.00 with %.2f, the same as "not run", so "<0.01"
        // is printed instead.
        if (reference > 0 && scan > 0 && scan / reference < 0.005) {
          std::printf(" %8s", "<0.01");  // an early match
        } else {
          std::printf(" %8.2f", reference > 0 && scan > 0 ? scan / reference : 0.0);
        }
        // The near misses: every input but the three ordinary texts and the one that matches.
        if (input != Input::kProse && input != Input::kJson && input != Input::kMultilingual &&
            input != Input::kRepeatedAwsPrefix) {
          worst[kernel] = std::max(worst[kernel], scan);
        }
      }
      std::printf("\n");
    }
    std::printf("%-20s", "worst near miss/prose");
    for (mobrel::detail::Kernel kernel : kernels) {
      const double prose = time_of(scan_name(kernel, "prose"));
      // Prints 0.00 when the prose scan did not run.
      std::printf(" %8.2f", prose > 0 ? worst[kernel] / prose : 0.0);
    }
    std::printf("\n(0.00: not run)\n");
  }

 private:
  // Must build the same name main registers, or time_of finds nothing and the cell reads 0.
  static std::string scan_name(mobrel::detail::Kernel kernel, std::string_view input) {
    return "BM_Scan/" + std::string(mobrel::detail::kernel_name(kernel)) + "/" + std::string(input);
  }

  // Returns 0.0 for a name that was never reported.
  double time_of(const std::string& name) const {
    const auto found = cpu_times_.find(name);
    return found == cpu_times_.end() ? 0.0 : found->second;
  }

  std::map<std::string, double> cpu_times_;
};

}  // namespace

// Initialize removes benchmark's own flags from argv, so the loop sees only what is left, and
// anything other than --kernel= is an error. Several --kernel= flags add to one list.
// MOBREL_SCAN_KERNEL is read only when no --kernel= was given, and by default every available
// kernel runs.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<mobrel::detail::Kernel> kernels;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--kernel=")) {
      // substr(9) skips the nine characters of "--kernel=".
      if (!add_kernels(arg.substr(9), kernels)) return 1;
    } else {
      std::fprintf(stderr, "scan_bench: unknown argument %s\n", argv[i]);
      return 1;
    }
  }
  if (kernels.empty()) {
    if (const char* forced = std::getenv("MOBREL_SCAN_KERNEL"); forced != nullptr) {
      if (!add_kernels(forced, kernels)) return 1;
    } else {
      const auto available = mobrel::detail::available_kernels();
      kernels.assign(available.begin(), available.end());
    }
  }
  // For each input, registers the library hash, the AVX2 hash, every chosen kernel and the
  // pattern-by-pattern matcher. The table reads only the BM_Blake3Avx2 and BM_Scan names.
  for (const auto& [name, input] : kInputs) {
    const std::string suffix = std::string("/") + name;
    benchmark::RegisterBenchmark(("BM_Blake3" + suffix).c_str(), blake3, input);
#if defined(__x86_64__)
    // Without AVX2 no reference is registered, so every ratio in the table reads 0.00.
    if (__builtin_cpu_supports("avx2")) {
      benchmark::RegisterBenchmark(("BM_Blake3Avx2" + suffix).c_str(), blake3_avx2, input);
    }
#endif
    for (mobrel::detail::Kernel kernel : kernels) {
      const std::string kernel_name(mobrel::detail::kernel_name(kernel));
      benchmark::RegisterBenchmark(("BM_Scan/" + kernel_name + suffix).c_str(), scan_with, input,
                                   kernel);
    }
    benchmark::RegisterBenchmark(("BM_ScanPatternByPattern" + suffix).c_str(), pattern_by_pattern,
                                 input);
  }
  // The times are gathered in ReportRuns while the benchmarks run, so print_ratios can only run
  // after RunSpecifiedBenchmarks returns.
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios(kernels);
  benchmark::Shutdown();
  return 0;
}
