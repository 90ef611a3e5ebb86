#!/usr/bin/env bash
# Times "refresh_dirs" on a watched folder of 100,000 entries after one change (incremental, from the
# watcher's change set) and after an unknown change set (full listing), and `ls -f | wc -l` on the same
# folder, and prints the times and their ratios. Usage: compare_with_ls.sh [FOLDER]
# Without FOLDER a temporary one is made and removed. Builds the release build with benchmarks in build/bench.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
build_bench bench_navigation

folder=${1:-}
cleanup=""
if [[ -z "$folder" ]]; then
  folder=$(mktemp -d)
  cleanup="$folder"
  trap 'rm -rf "$cleanup"' EXIT
  (cd "$folder" && seq 0 99999 | sed 's/^/file/' | xargs touch)
fi

ls -f "$folder" | wc -l >/dev/null  # warm the caches for both sides
json=$(PLOVIK_BENCH_FOLDER="$folder" "$build/bench/navigation/bench_navigation" --benchmark_format=json \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null)

python3 - "$json" <<'PY'
import json, sys
report = json.loads(sys.argv[1])
median = {b["run_name"].split("/")[0]: b for b in report["benchmarks"] if b.get("aggregate_name") == "median"}
incremental, full, ls = median["BM_RefreshIncremental"], median["BM_RefreshFull"], median["BM_LsCount"]
print(f"entries                   {full['entries']:12.0f}")
print(f"refresh_dirs incremental  {incremental['real_time']:9.2f} ms")
print(f"refresh_dirs full         {full['real_time']:9.2f} ms")
print(f"ls -f | wc -l             {ls['real_time']:9.2f} ms")
print(f"ratio incremental / ls:   {incremental['real_time'] / ls['real_time']:.3f}")
print(f"ratio full / ls:          {full['real_time'] / ls['real_time']:.2f}")
print(f"ratio full / incremental: {full['real_time'] / incremental['real_time']:.1f}")
PY
