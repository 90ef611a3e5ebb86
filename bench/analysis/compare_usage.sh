#!/usr/bin/env bash
# Usage: compare_usage.sh [FOLDER]
# Folder usage of FOLDER (default /usr) through the library call, and with PLOVIK_BENCH_USAGE_COMMAND=1 also
# through the folder_usage command's path (a binary that links the commands), beside `du -sb`,
# `du -s -B1 -x` (the same count as ours) and `gdu -n -s` when installed, all with
# warm caches (the first, untimed check reads the folder once). Prints the medians and the ratios (ours /
# theirs: below 1, ours is faster). Each benchmark runs $PLOVIK_BENCH_REPETITIONS times (default 5) in
# random interleaving, so a change in the machine's load falls on every side alike; the load is printed
# before and after. Builds the release build with benchmarks in build/bench.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/run_interleaved.sh"
target=bench_analysis_usage
[[ "${PLOVIK_BENCH_USAGE_COMMAND:-}" == 1 ]] && target=bench_analysis_usage_command
build_bench "$target"

report=$(mktemp "${TMPDIR:-/tmp}/plovik-usage-bench.XXXXXX")
trap 'rm -f "$report"' EXIT
export PLOVIK_BENCH_USAGE_ROOT="${1:-/usr}"
uptime
run_interleaved "$build/bench/analysis/$target" "$report"
uptime
pairs=("BM_FolderUsage BM_DuApparent folder_usage / du -sb"
       "BM_FolderUsage BM_DuAllocated folder_usage / du -s -B1 -x")
[[ "$target" == bench_analysis_usage_command ]] && pairs+=("BM_UsageCommand BM_DuApparent the folder_usage command / du -sb")
if command -v gdu >/dev/null; then
  pairs+=("BM_FolderUsage BM_Gdu folder_usage / gdu -n -s")
else
  echo "gdu is not installed: no gdu row"
fi
python3 "$root/bench/support/print_ratios.py" "$report" "${pairs[@]}"
