#!/usr/bin/env bash
# Builds the library and plays a short agent session through its C interface. It keeps its
# own build folder, so a build/ configured otherwise (another generator) does not matter.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOBREL_EXAMPLES=ON >/dev/null
cmake --build build-demo -j "$(nproc 2>/dev/null || echo 2)" --target agent_session >/dev/null
build-demo/examples/agent_session

# Policy authors' tools on the samples: the sample policy's one deliberate warning, then each
# sample session replayed through a fresh engine, with its expectations checked.
cmake --build build-demo -j "$(nproc 2>/dev/null || echo 2)" --target mobrel_cli >/dev/null
echo
echo "== mobrel check examples/policies/sample.yaml"
build-demo/src/cli/mobrel check examples/policies/sample.yaml
for session in examples/sessions/*.jsonl; do
  echo
  echo "== mobrel replay $session"
  build-demo/src/cli/mobrel replay "$session"
done
