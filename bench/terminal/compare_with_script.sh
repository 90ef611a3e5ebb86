#!/usr/bin/env bash
# `cat` of a 100 MB file in a terminal session that acknowledges at once, beside the same `cat` through
# util-linux `script` on a bare pseudo-terminal; prints the median rates, the ratio and the design cap
# (64 KiB per 8 ms). Each side runs $PLOVIK_BENCH_REPETITIONS times (default 5) in random interleaving, so
# a change in the machine's load falls on both alike. Builds the release build with benchmarks in
# build/bench.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
build_bench bench_terminal

"$build/bench/terminal/bench_terminal" --benchmark_format=json \
  --benchmark_repetitions="${PLOVIK_BENCH_REPETITIONS:-5}" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true >"$build/terminal_bench.json"
PYTHONPATH="$root/bench/support" python3 - "$build/terminal_bench.json" <<'PY'
import json, sys
from medians import medians
report = json.load(open(sys.argv[1]))
median = medians(report)
session, script = median["BM_TerminalSessionCat"]["bytes_per_second"], median["BM_ScriptCat"]["bytes_per_second"]
print(f"terminal session: {session / 1e6:.1f} MB/s (design cap {65536 / 0.008 / 1e6:.1f} MB/s;"
      f" {median['BM_TerminalSessionCat']['bytes_per_chunk']:.0f} bytes per chunk)")
print(f"script (bare pseudo-terminal): {script / 1e6:.1f} MB/s")
print(f"ratio session / script: {session / script:.3f}")
PY
