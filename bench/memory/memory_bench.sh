#!/usr/bin/env bash
# Memory given back after large listings, in the real program under Xvfb (memory_bench.mjs): a
# 100,000-entry folder opened and left 20 times, with the resident memory of the back end and of the web
# process before, at each round's peak and after it.
# Usage: memory_bench.sh [path to plovik]. Without a path, builds the optimised build in build/release.
# PLOVIK_BENCH_ENTRIES, PLOVIK_BENCH_ROUNDS and PLOVIK_BENCH_SETTLE_MS change the folder's size, the number
# of rounds and the pause after leaving the folder.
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
exec "$root/tests/e2e/run.sh" "$program" "$root/bench/memory/memory_bench.mjs"
