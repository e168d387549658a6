/*
 * Detects once per process which scan kernels this processor can run, fastest first with the words
 * kernel always last, and picks one, letting MOBREL_SCAN_KERNEL override the choice only with a
 * kernel that was detected. The public queries all read that one cached record; scan_with refuses
 * kernels not detected.
 */
#include "scan/dispatch.h"

#include <array>
#include <cstddef>
#include <cstdlib>

#include "scan/kernels.h"
#include "scan/patterns.h"

namespace mobrel::detail {
namespace {

// The one table behind both name lookups; its size also bounds the available array, since detect
// adds each kernel at most once.
constexpr std::array<std::pair<Kernel, std::string_view>, 3> kNames = {{
    {Kernel::kAvx512, "avx512"},
    {Kernel::kAvx2, "avx2"},
    {Kernel::kWords, "words"},
}};

struct Dispatch {
  std::array<Kernel, kNames.size()> available{};
  std::size_t count = 0;
  Kernel chosen = Kernel::kWords;

  bool has(Kernel kernel) const {
    for (std::size_t i = 0; i < count; ++i) {
      if (available[i] == kernel) return true;
    }
    return false;
  }
};

Dispatch detect() {
  Dispatch d;
#if MOBREL_SCAN_X86_KERNELS
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")) {
    d.available[d.count++] = Kernel::kAvx512;
  }
  if (__builtin_cpu_supports("avx2")) d.available[d.count++] = Kernel::kAvx2;
#endif
  d.available[d.count++] = Kernel::kWords;
  // available[0] is the fastest, since detect appends in speed order; the unconditional words
  // kernel keeps count at least 1.
  d.chosen = d.available[0];
  if (const char* forced = std::getenv("MOBREL_SCAN_KERNEL"); forced != nullptr) {
    const std::optional<Kernel> kernel = kernel_named(forced);
    // An unknown name, or a kernel the processor lacks, leaves the fastest one chosen.
    if (kernel && d.has(*kernel)) d.chosen = *kernel;
  }
  return d;
}

// Built by the first caller under the language's thread-safe one-time initialisation.
const Dispatch& dispatch() {
  static const Dispatch d = detect();
  return d;
}

bool run_kernel(Kernel kernel, std::span<const std::uint8_t> bytes) {
  switch (kernel) {
#if MOBREL_SCAN_X86_KERNELS
    case Kernel::kAvx512:
      return scan_by_avx512(bytes, ssn());
    case Kernel::kAvx2:
      return scan_by_avx2(bytes, ssn());
#else
    case Kernel::kAvx512:
    // With MOBREL_SCAN_X86_KERNELS off, these cases fall through to the words kernel below.
    case Kernel::kAvx2:
#endif
    case Kernel::kWords:
      break;
  }
  return scan_by_words(bytes, ssn());
}

}  // namespace

std::string_view kernel_name(Kernel kernel) {
  for (const auto& [k, name] : kNames) {
    if (k == kernel) return name;
  }
  return {};
}

std::optional<Kernel> kernel_named(std::string_view name) {
  for (const auto& [kernel, k_name] : kNames) {
    if (k_name == name) return kernel;
  }
  return std::nullopt;
}

std::span<const Kernel> available_kernels() {
  const Dispatch& d = dispatch();
  return std::span(d.available.data(), d.count);
}

Kernel chosen_kernel() { return dispatch().chosen; }

std::optional<bool> scan_with(Kernel kernel, std::span<const std::uint8_t> bytes) {
  if (!dispatch().has(kernel)) return std::nullopt;
  return run_kernel(kernel, bytes);
}

}  // namespace mobrel::detail
