#!/usr/bin/env bash
# Lists one folder of 100,000 files and 300 subfolders through the local location and through
# `find -printf`, and prints the ratio of their times. Usage: compare_with_find.sh [FOLDER]
# Without FOLDER a temporary one is made and removed. Builds the release build with benchmarks in build/bench.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="$root/build/bench"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLOVIK_BENCH=ON -DPLOVIK_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_localfs --parallel 4 >/dev/null

folder=${1:-}
cleanup=""
if [[ -z "$folder" ]]; then
  folder=$(mktemp -d)
  cleanup="$folder"
  trap 'rm -rf "$cleanup"' EXIT
  (cd "$folder" && seq 0 99999 | sed 's/$/.txt/' | xargs touch && seq 0 299 | sed 's/^/folder/' | xargs mkdir)
fi

find "$folder" -maxdepth 1 -printf '%s %T@ %m %p\n' >/dev/null  # warm the caches for both sides
json=$(PLOVIK_BENCH_FOLDER="$folder" "$build/bench/localfs/bench_localfs" --benchmark_format=json \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null)

python3 - "$json" <<'PY'
import json, sys
report = json.loads(sys.argv[1])
median = {b["run_name"].removesuffix("/real_time"): b["real_time"] for b in report["benchmarks"] if b.get("aggregate_name") == "median"}
local, stream, find = median["BM_LocalFsListDir"], median["BM_LocalFsListDirStream"], median["BM_FindPrintf"]
print(f"list_dir        {local:9.1f} ms")
print(f"list_dir_stream {stream:9.1f} ms")
print(f"find -printf    {find:9.1f} ms")
print(f"ratio list_dir / find: {local / find:.2f}")
print(f"ratio stream / find:   {stream / find:.2f}")
PY
