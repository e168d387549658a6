#!/usr/bin/env bash
# Builds the library and plays a short agent session through its C interface. It keeps its
# own build folder, so a build/ configured otherwise (another generator) does not matter.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-demo -j "$(nproc 2>/dev/null || echo 2)" --target agent_session >/dev/null
build-demo/examples/agent_session
