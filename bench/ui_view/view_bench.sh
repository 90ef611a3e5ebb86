#!/usr/bin/env bash
# The window at scale in the real program under Xvfb (view_bench.mjs): listing 10,000 to 1,000,000 entries
# beside `ls -l` and `find`, the tab commands and completion with 300,000 entries in the pane, and the
# start-up beside a bare WebKitGTK page.
# Usage: view_bench.sh [path to plovik]. Without a path, builds the optimised build in build/release.
# PLOVIK_BENCH_SIZES (comma-separated entry counts), PLOVIK_BENCH_TAB_ENTRIES and PLOVIK_BENCH_START_ROUNDS
# change what is measured; PLOVIK_E2E_ONLY=<pattern> runs only the matching parts ("listing", "start-up").
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
program=${1:-}
if [[ -z "$program" ]]; then
  "$root/scripts/setup.sh" --tests
  build="$root/build/release"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLOVIK_BENCH=ON -DPLOVIK_TESTS=OFF >/dev/null
  cmake --build "$build" --target plovik --parallel 3 >/dev/null
  program="$build/src/lib/plovik"
fi
exec "$root/tests/e2e/run.sh" "$program" "$root/bench/ui_view/view_bench.mjs"
