#!/usr/bin/env bash
# Folder analysis on two generated trees of 97,020 entries each, beside the outside tools on the same trees:
# folder_usage against `du -s -B1 -x`, compare_folders against `rsync -rlni --delete` and, with content
# verification, `rsync -rlnic --delete`, folder_report against `fdupes -r` and `jdupes -r -z` (packages
# coreutils, rsync, fdupes, jdupes); and the compare_folders and folder_report commands as the window calls
# them, from the call to the answer text, beside rsync -rlni and, on one top folder of 4,800 files,
# jdupes -r -z. The answers are checked equal first. Prints the medians and the ratios
# (our time / the tool's: below 1, ours is faster). Each benchmark runs $PLOVIK_BENCH_REPETITIONS times
# (default 5) in random interleaving, so a change in the machine's load falls on both sides alike.
# Usage: compare_with_tools.sh [FOLDER]. The trees are made in FOLDER when missing there and kept for the
# next run (default: build/bench/analysis-trees). Builds the release build with benchmarks in build/bench.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
build_bench bench_analysis
for tool in du rsync fdupes jdupes; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: install the packages of scripts/packages.txt" >&2; exit 1; }
done

trees=$(realpath -m "${1:-$build/analysis-trees}")
# The machine's load before and after: the ratios hold only as far as the load stayed alike.
echo "load before: $(uptime)"
json=$(PLOVIK_BENCH_ANALYSIS_TREES="$trees" "$build/bench/analysis/bench_analysis" --benchmark_format=json \
  --benchmark_repetitions="${PLOVIK_BENCH_REPETITIONS:-5}" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true)
echo "load after:  $(uptime)"

PYTHONPATH="$root/bench/support" python3 - "$json" <<'PY'
import json, sys
from medians import medians
report = json.loads(sys.argv[1])
median = {name: b["real_time"] for name, b in medians(report).items()}
print(f"{'':46} {'ours':>12}   {'theirs':>12}")
for what, ours, theirs in (("folder_usage vs du -s -B1 -x", "BM_FolderUsage", "BM_Du"),
                           ("compare_folders vs rsync -rlni --delete", "BM_CompareFolders", "BM_Rsync"),
                           ("compare_folders verified vs rsync -rlnic", "BM_CompareFoldersVerified", "BM_RsyncChecksum"),
                           ("folder_report vs fdupes -r", "BM_FolderReport", "BM_Fdupes"),
                           ("folder_report vs jdupes -r -z", "BM_FolderReport", "BM_Jdupes"),
                           ("compare_folders command vs rsync -rlni", "BM_CompareCommand", "BM_Rsync"),
                           ("folder_report command, small vs jdupes", "BM_ReportCommand", "BM_JdupesSmall")):
    a, b = median[ours], median[theirs]
    print(f"{what:46} {a:9.1f} ms   {b:9.1f} ms   ratio ours / theirs {a / b:6.2f}")
PY
