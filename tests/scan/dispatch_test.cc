#include "scan/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

namespace mobrel::detail {
namespace {

TEST(ScanDispatch, KernelNamesRoundTrip) {
  const struct {
    const char* name;
    std::optional<Kernel> kernel;
  } rows[] = {
      {"avx512", Kernel::kAvx512}, {"avx2", Kernel::kAvx2}, {"words", Kernel::kWords},
      {"AVX2", std::nullopt},      {"", std::nullopt},      {"avx2 ", std::nullopt},
      {"sse4", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(kernel_named(row.name), row.kernel) << '"' << row.name << '"';
    if (row.kernel) {
      EXPECT_EQ(kernel_name(*row.kernel), row.name);
    }
  }
}

// Fastest first, each once, and the word kernel, which needs nothing, always last.
TEST(ScanDispatch, AvailableKernelsAreOrderedAndEndWithWords) {
  const auto kernels = available_kernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_EQ(kernels.back(), Kernel::kWords);
  EXPECT_TRUE(std::is_sorted(kernels.begin(), kernels.end()));
  EXPECT_EQ(std::set<Kernel>(kernels.begin(), kernels.end()).size(), kernels.size());
#if defined(__x86_64__)
  // What the processor reports decides; the kernels must follow it.
  EXPECT_EQ(std::count(kernels.begin(), kernels.end(), Kernel::kAvx512),
            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") ? 1 : 0);
  EXPECT_EQ(std::count(kernels.begin(), kernels.end(), Kernel::kAvx2),
            __builtin_cpu_supports("avx2") ? 1 : 0);
#endif
}

// The test program also runs with MOBREL_SCAN_KERNEL set to each name and to a name of no
// kernel (see tests/CMakeLists.txt); each run checks the choice it was given.
TEST(ScanDispatch, ChosenKernelFollowsTheEnvironment) {
  const auto kernels = available_kernels();
  const char* forced = std::getenv("MOBREL_SCAN_KERNEL");
  const std::optional<Kernel> named = forced != nullptr ? kernel_named(forced) : std::nullopt;
  const bool available =
      named && std::find(kernels.begin(), kernels.end(), *named) != kernels.end();
  EXPECT_EQ(chosen_kernel(), available ? *named : kernels.front())
      << "MOBREL_SCAN_KERNEL=" << (forced != nullptr ? forced : "(unset)");
}

}  // namespace
}  // namespace mobrel::detail
