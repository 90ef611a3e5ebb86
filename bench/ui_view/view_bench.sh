#!/usr/bin/env bash
# The file view's benchmark in the real program under Xvfb: the time from change_dir on a 100,000-entry
# folder until its last row is built, and the web process's memory after it (view_bench.mjs).
# Usage: view_bench.sh [path to plovik]. Without a path, builds the optimised build in build/bench.
# PLOVIK_BENCH_ENTRIES and PLOVIK_BENCH_ROUNDS change the folder's size and the number of rounds.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
program=${1:-}
if [[ -z "$program" ]]; then
  "$root/scripts/setup.sh" --tests
  build="$root/build/bench"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLOVIK_BENCH=ON -DPLOVIK_TESTS=OFF >/dev/null
  cmake --build "$build" --target plovik --parallel 4 >/dev/null
  program="$build/src/lib/plovik"
fi
exec "$root/tests/e2e/run.sh" "$program" "$root/bench/ui_view/view_bench.mjs"
