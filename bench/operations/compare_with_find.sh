#!/usr/bin/env bash
# Captures and verifies the snapshot of a tree of 100,000 entries through the local location, walks the same
# tree with `find -printf '%p %s %T@ %m\n'`, and prints the times, the snapshot's memory and the peak
# resident memory of both. Usage: compare_with_find.sh [TREE]
# Without TREE a temporary one is made and removed. Builds the release build with benchmarks in build/bench.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
build_bench bench_operations

tree=${1:-}
cleanup=""
if [[ -z "$tree" ]]; then
  tree=$(mktemp -d)
  cleanup="$tree"
  trap 'rm -rf "$cleanup"' EXIT
  for top in $(seq 0 9); do
    for sub in $(seq 0 99); do
      folder="$tree/top$top/folder$sub"
      mkdir -p "$folder"
      (cd "$folder" && seq 0 98 | sed 's/^/file/; s/$/.txt/' | xargs touch)
    done
  done
fi

find "$tree" -printf '%p %s %T@ %m\n' >/dev/null  # warm the caches for both sides
find_peak_kib=$( { /usr/bin/time -f '%M' find "$tree" -printf '%p %s %T@ %m\n' >/dev/null; } 2>&1 | tail -1)
json=$(PLOVIK_BENCH_TREE="$tree" "$build/bench/operations/bench_operations" --benchmark_format=json \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null)

python3 - "$json" "$find_peak_kib" <<'PY'
import json, sys
report = json.loads(sys.argv[1])
find_peak = int(sys.argv[2]) / 1024
median = {b["run_name"].removesuffix("/real_time"): b for b in report["benchmarks"] if b.get("aggregate_name") == "median"}
capture, verify, find = median["BM_CaptureEntry"], median["BM_VerifyUnchanged"], median["BM_FindPrintf"]
print(f"entries                {capture['entries']:12.0f}")
print(f"capture_entry          {capture['real_time']:9.1f} ms")
print(f"verify_unchanged       {verify['real_time']:9.1f} ms")
print(f"find -printf           {find['real_time']:9.1f} ms")
print(f"ratio capture / find:  {capture['real_time'] / find['real_time']:.2f}")
print(f"ratio verify / find:   {verify['real_time'] / find['real_time']:.2f}")
print(f"snapshot memory        {capture['snapshot_MiB']:9.1f} MiB ({capture['bytes_per_entry']:.0f} bytes per entry)")
print(f"peak resident, bench   {verify['peak_rss_MiB']:9.1f} MiB")
print(f"peak resident, find    {find_peak:9.1f} MiB")
PY
