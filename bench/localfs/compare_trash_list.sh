#!/usr/bin/env bash
# Lists a home trash of 10,000 items through the Recycle Bin location and with `trash-list` (package
# trash-cli), and prints both times and their ratio. The trash is made in a temporary data folder and removed
# after the run. Builds the release build with benchmarks in build/bench.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
build_bench bench_localfs_trash
command -v trash-list >/dev/null || { echo "trash-list is missing: install trash-cli" >&2; exit 1; }

json=$("$build/bench/localfs/bench_localfs_trash" --benchmark_format=json --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true 2>/dev/null)

python3 - "$json" <<'PY'
import json, sys
report = json.loads(sys.argv[1])
median = {b["run_name"].split("/")[0]: b for b in report["benchmarks"] if b.get("aggregate_name") == "median"}
ours, theirs = median["BM_RecycleBinList"], median["BM_TrashCliList"]
print(f"items                    {ours['entries']:10.0f}")
print(f"RecycleBinFs::list_dir   {ours['real_time']:10.2f} ms")
print(f"trash-list               {theirs['real_time']:10.2f} ms")
print(f"ratio trash-list / ours: {theirs['real_time'] / ours['real_time']:.1f}")
PY
