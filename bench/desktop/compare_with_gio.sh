#!/usr/bin/env bash
# The icons of 1,000 files as windows_file_info makes them, with the icon cache empty (cold) and filled
# (warm), beside `gio info -a standard::icon` over the same files (package libglib2.0-bin), on a private
# Xvfb; prints the medians and the ratios (our time / gio's: below 1, ours is faster). Each benchmark runs
# $PLOVIK_BENCH_REPETITIONS times (default 5) in random interleaving, so a change in the machine's load
# falls on both sides alike. Builds the release build with benchmarks in build/bench.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
build_bench bench_file_info
command -v gio >/dev/null || { echo "gio is missing: install libglib2.0-bin" >&2; exit 1; }

json=$("$build/bench/desktop/bench_file_info" --benchmark_format=json \
  --benchmark_repetitions="${PLOVIK_BENCH_REPETITIONS:-5}" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true)

PYTHONPATH="$root/bench/support" python3 - "$json" <<'PY'
import json, sys
from medians import medians
report = json.loads(sys.argv[1])
median = {name: b["real_time"] for name, b in medians(report).items()}
gio = median["BM_GioInfo"]
print(f"gio info -a standard::icon, 1,000 files        {gio:9.1f} ms")
for what, name in (("windows_file_info, cold cache", "BM_FileInfoCold"), ("windows_file_info, warm cache", "BM_FileInfoWarm")):
    print(f"{what:46} {median[name]:9.1f} ms   ratio ours / gio {median[name] / gio:6.2f}")
PY
