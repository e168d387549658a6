// Choosing the kernel of the one-pass content scan. The processor's features and the
// MOBREL_SCAN_KERNEL environment variable are read once per process, by the first scan.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace mobrel::detail {

enum class Kernel {
  kAvx512,  // AVX-512 BW and VBMI
  kAvx2,
  kWords,  // 64-bit integer arithmetic, on any processor
};

// "avx512", "avx2" or "words".
std::string_view kernel_name(Kernel kernel);
std::optional<Kernel> kernel_named(std::string_view name);

// The kernels this processor can run, fastest first. Never empty: kWords runs anywhere.
std::span<const Kernel> available_kernels();

// The kernel matches_suspicious runs: the one MOBREL_SCAN_KERNEL names ("avx512", "avx2" or
// "words") when the processor has it, otherwise the fastest available. A value naming no
// kernel is ignored.
Kernel chosen_kernel();

// The six patterns' answer from `kernel`; nothing when the processor lacks it. Lets tests and
// benchmarks run every kernel in one process.
std::optional<bool> scan_with(Kernel kernel, std::span<const std::uint8_t> bytes);

}  // namespace mobrel::detail
