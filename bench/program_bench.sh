#!/usr/bin/env bash
# Runs one benchmark of the real program under Xvfb: a node:test file that drives the program as the
# end-to-end tests do (tests/e2e/run.sh), printing its results as diagnostics.
# Usage: program_bench.sh <benchmark .mjs> <build type> <build folder under the root> [path to plovik].
# Without a path, sets up and builds the program in that folder first.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_file=$1
build_type=$2
build="$root/$3"
program=${4:-}
if [[ -z "$program" ]]; then
  "$root/scripts/setup.sh" --tests
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DPLOVIK_BENCH=ON -DPLOVIK_TESTS=OFF >/dev/null
  cmake --build "$build" --target plovik --parallel 3 >/dev/null
  program="$build/src/lib/plovik"
fi
exec "$root/tests/e2e/run.sh" "$program" "$bench_file"
