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
  if (named && !available) {
    GTEST_SKIP() << "kernel " << kernel_name(*named)
                 << " is not available on this processor: only the fallback was checked";
  }
}

constexpr Kernel kEveryKernel[] = {Kernel::kAvx512, Kernel::kAvx2, Kernel::kWords};

// Each kernel by name: the ones the processor lacks are reported as skipped, never run as
// another kernel in their place.
class EveryKernel : public testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override {
    const auto kernels = available_kernels();
    if (std::find(kernels.begin(), kernels.end(), GetParam()) == kernels.end()) {
      // scan_with refuses it rather than answering with another kernel.
      ASSERT_EQ(scan_with(GetParam(), {}), std::nullopt);
      GTEST_SKIP() << "kernel " << kernel_name(GetParam()) << " is not available on this processor";
    }
  }
};

TEST_P(EveryKernel, AnswersWithItself) {
  const std::string key = "key: AKIA" + std::string(16, 'Q');
  const auto bytes = [](const std::string& text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  EXPECT_EQ(scan_with(GetParam(), bytes(key)), std::optional<bool>(true));
  EXPECT_EQ(scan_with(GetParam(), bytes("plain words")), std::optional<bool>(false));
  EXPECT_EQ(scan_with(GetParam(), {}), std::optional<bool>(false));
}

INSTANTIATE_TEST_SUITE_P(ScanDispatch, EveryKernel, testing::ValuesIn(kEveryKernel),
                         [](const testing::TestParamInfo<Kernel>& info) {
                           return std::string(kernel_name(info.param));
                         });

}  // namespace
}  // namespace mobrel::detail
