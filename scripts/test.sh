#!/usr/bin/env bash
# Installs dependencies, builds (warnings are errors here) and runs the whole test suite,
# then builds and runs it again under AddressSanitizer and UndefinedBehaviorSanitizer, then
# builds and runs the tests of concurrent use (ctest label "threads") under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== plain build"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOBREL_TESTS=ON -DMOBREL_BENCH=ON \
  -DMOBREL_EXAMPLES=ON -DMOBREL_WERROR=ON
echo "== sanitized build (address, undefined)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DMOBREL_SANITIZE=ON -DMOBREL_TESTS=ON \
    -DMOBREL_WERROR=ON
echo "== thread-sanitized build (the tests labelled threads)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOBREL_TSAN=ON \
  -DMOBREL_TESTS=ON -DMOBREL_WERROR=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target c_threads_test
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -L threads
