#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# build-fuzz, and runs one of them, or each in turn, for the given number of seconds (600 by
# default) on one worker:
#
#   scripts/fuzz.sh TARGET [seconds]   TARGET: policy_loader, host_json, scan, json_writer, exports,
#                                      provenance
#   scripts/fuzz.sh all [seconds]
#
# Seeds come from fuzz/corpus/TARGET (left as they are) and the dictionary from
# fuzz/TARGET.dict; inputs the fuzzer finds go to build-fuzz/corpus/TARGET, crashing or
# timed-out inputs to build-fuzz/TARGET-*. Every input has a time limit, so a slow case (a
# quadratic policy document, say) counts as a finding. Each run ends with libFuzzer's final
# statistics and a summary line: executions per second, coverage and features.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(policy_loader host_json scan json_writer exports provenance)
target=${1:?usage: scripts/fuzz.sh TARGET|all [seconds]}
duration=${2:-600}
if [[ $target == all ]]; then
  selected=("${targets[@]}")
elif [[ " ${targets[*]} " == *" $target "* ]]; then
  selected=("$target")
else
  echo "unknown target $target; one of: ${targets[*]} all" >&2
  exit 2
fi

MOBREL_WITH_FUZZ=1 scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMOBREL_SANITIZE=ON -DMOBREL_FUZZ=ON -DMOBREL_TESTS=OFF -DMOBREL_BENCH=OFF >/dev/null
cmake --build build-fuzz -j 2 --target "${selected[@]/%/_fuzzer}"

# Per-target limits: the policy reader gets inputs as large as real documents and a tight
# time limit per input.
limits() {
  case $1 in
    policy_loader) echo "-max_len=131072 -timeout=5" ;;
    exports) echo "-max_len=8192 -timeout=10" ;;
    *) echo "-max_len=65536 -timeout=5" ;;
  esac
}

status=0
summary=()
for name in "${selected[@]}"; do
  echo "== fuzzing $name for $duration s"
  found=build-fuzz/corpus/$name
  log=build-fuzz/$name.log
  mkdir -p "$found"
  # shellcheck disable=SC2046
  if ! build-fuzz/fuzz/${name}_fuzzer -max_total_time="$duration" -print_final_stats=1 \
      $(limits "$name") -dict=fuzz/$name.dict -artifact_prefix=build-fuzz/$name- \
      "$found" fuzz/corpus/$name 2>&1 | tee "$log"; then
    status=1
  fi
  execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  summary+=("$name: ${execs:-?} exec/s, coverage ${cov:-?} edges, ${ft:-?} features")
done
echo "== summary"
printf '%s\n' "${summary[@]}"
exit $status
