#!/usr/bin/env bash
# Writes docs/report-*.png: the reports of the sample sessions (each with its first denied or
# escalated call opened) and one at 200 % zoom, taken by the report's browser tests.
# Needs a built `mobrel` (BUILD_DIR, default build) and scripts/install-deps.sh's packages.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake --build "$build_dir" --target mobrel_cli >/dev/null
cd tests/report
MOBREL="$(cd "../../$build_dir" && pwd)/src/cli/mobrel" \
  SESSIONS="$(cd ../../examples/sessions && pwd)" \
  REPORT_SCREENSHOTS="$(cd ../../docs && pwd)" \
  node --test --test-name-pattern="each sample|200 % zoom" report.test.mjs
ls -l ../../docs/report-*.png
