#!/usr/bin/env bash
# Makes a .tar.gz and a .zip of one tree with the archive writer and with `bsdtar -czf` and `zip -6 -r`,
# and prints the medians of the times, the archive sizes and their ratios: each side runs
# $PLOVIK_BENCH_REPETITIONS times (default 5) in random interleaving, so a change in the machine's load falls
# on both sides alike. The tree holds $PLOVIK_BENCH_ARCHIVE_FILES text files (default 2,000). Builds the
# release build with benchmarks in build/bench. compare_extract_with_bsdtar.sh measures extraction.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
build_bench bench_archive

json=$("$build/bench/archive/bench_archive" --benchmark_format=json \
  --benchmark_repetitions="${PLOVIK_BENCH_REPETITIONS:-5}" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true 2>/dev/null)

PYTHONPATH="$root/bench/support" python3 - "$json" <<'PY'
import json, sys
from medians import medians_by_argument
found = medians_by_argument(json.loads(sys.argv[1]))
for arg, kind, tool in (("0", "tar.gz", "bsdtar -czf"), ("1", "zip", "zip -6 -r")):
    ours, theirs = found.get(("BM_BuildArchive", arg)), found.get(("BM_Tool", arg))
    if not ours or not theirs:
        print(f"{kind:7} skipped")
        continue
    print(f"{kind:7} {ours['real_time']:9.1f} ms vs {tool} {theirs['real_time']:9.1f} ms   time ratio "
          f"{ours['real_time'] / theirs['real_time']:5.2f}   size ratio {ours['archive_bytes'] / theirs['archive_bytes']:5.3f}")
PY
