#!/usr/bin/env bash
# Extracts a large .tar.gz and a large .zip (made by bsdtar and zip from one tree) with the extract_archives
# command and with `bsdtar -xf`, and prints the medians of the times and their ratios: each side runs
# $PLOVIK_BENCH_REPETITIONS times (default 5) in random interleaving, so a change in the machine's load falls
# on both sides alike. PLOVIK_BENCH_EXTRACT_FILES (default 2,000 small files) and PLOVIK_BENCH_EXTRACT_MB
# (default 256 MB in 16 MiB files) size the tree; PLOVIK_BENCH_EXTRACT_KEEP keeps the archives in that folder
# for the next run. Builds the release build with benchmarks in build/bench.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
build_bench bench_archive_extract

json=$("$build/bench/archive/bench_archive_extract" --benchmark_format=json \
  --benchmark_repetitions="${PLOVIK_BENCH_REPETITIONS:-5}" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true 2>/dev/null)

PYTHONPATH="$root/bench/support" python3 - "$json" <<'PY'
import json, sys
from medians import medians_by_argument
runs = medians_by_argument(json.loads(sys.argv[1]))
for arg, kind in (("0", "tar.gz"), ("1", "zip")):
    ours, theirs = runs.get(("BM_ExtractArchives", arg)), runs.get(("BM_BsdtarExtract", arg))
    if not ours or not theirs:
        print(f"{kind:7} skipped")
        continue
    print(f"{kind:7} extract_archives {ours['real_time']:9.1f} ms vs bsdtar -xf {theirs['real_time']:9.1f} ms   "
          f"ratio {ours['real_time'] / theirs['real_time']:5.2f}   ({ours['archive_bytes'] / 2**20:.0f} MiB archive, "
          f"{ours['bytes'] / 2**20:.0f} MiB written)")
PY
