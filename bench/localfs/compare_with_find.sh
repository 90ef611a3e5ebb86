#!/usr/bin/env bash
# Lists three large folders through the local location (list_dir, the streamed listing, the names-only
# listing), through the program (the change_dir command's run listing the folder into a tab, each message
# written as the page's bytes; with the messages it sent and what the process grew by per entry of the tab
# on the first round), through the floor (getdents64, statx of every entry on 8 threads, names sorted by bytes), through
# the floor with child counts (the same, every subfolder also opened, read and closed on those threads) and
# through `find -printf`, and prints the times and their ratios to both floors:
#   100k          99,700 files and 300 subfolders
#   1M            999,700 files and 300 subfolders
#   100k-folders  100,000 empty subfolders
# Usage: compare_with_find.sh [ROOT]. The folders are made in ROOT when missing there and kept for the next
# run; without ROOT they are made in a temporary folder and removed. Builds the release build with
# benchmarks in build/bench.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
build_bench bench_localfs

base=${1:-}
if [[ -z "$base" ]]; then
  base=$(mktemp -d)
  trap 'rm -rf "$base"' EXIT
fi

# make FOLDER FILES FOLDERS: FILES files named file<n>.txt and FOLDERS subfolders named folder<n>.
make_folder() {
  local folder=$1 files=$2 folders=$3
  [[ -e "$folder/.complete" ]] && return
  rm -rf "$folder"
  mkdir -p "$folder"
  if ((files > 0)); then (cd "$folder" && seq 0 $((files - 1)) | sed 's/^/file/; s/$/.txt/' | xargs touch); fi
  if ((folders > 0)); then (cd "$folder" && seq 0 $((folders - 1)) | sed 's/^/folder/' | xargs mkdir); fi
  # The marker is a hidden file: the listings see it as one more entry of each folder.
  touch "$folder/.complete"
}
make_folder "$base/100k" 99699 300
make_folder "$base/1M" 999699 300
make_folder "$base/100k-folders" 0 99999

folders="100k=$base/100k:1M=$base/1M:100k-folders=$base/100k-folders"
for label in 100k 1M 100k-folders; do
  find "$base/$label" -maxdepth 1 -printf '%s %T@ %m %p\n' >/dev/null  # warm the caches for every side
done
# Repetitions of all sides interleave at random, so a change of the machine's load falls on every side alike.
json=$(PLOVIK_BENCH_FOLDERS="$folders" "$build/bench/localfs/bench_localfs" --benchmark_format=json \
  --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  2>/dev/null)

python3 - "$json" <<'PY'
import json, sys
report = json.loads(sys.argv[1])
median = {}
program = {}
for b in report["benchmarks"]:
    if b.get("aggregate_name") == "median":
        name = b["run_name"].removesuffix("/real_time").removesuffix("/manual_time")
        median[name] = b["real_time"]
        if name.startswith("program/"):
            program[name] = b
sides = ["list_dir", "stream", "names", "program", "floor", "floor_counts", "find"]
print(f"{'folder':<14}" + "".join(f"{side:>13}" for side in sides) + "   ratios to the floor, and to the floor with child counts")
for label in ["100k", "1M", "100k-folders"]:
    times = {side: median[f"{side}/{label}"] for side in sides}
    ratios = "  ".join(f"{side} {times[side] / times['floor']:.2f}" for side in ["list_dir", "stream", "names", "program", "find"])
    counted = "  ".join(f"{side} {times[side] / times['floor_counts']:.2f}" for side in ["list_dir", "stream", "program"])
    print(f"{label:<14}" + "".join(f"{times[side]:13.1f}" for side in sides) + "   " + ratios + " | with counts: " + counted)
for label in ["100k", "1M", "100k-folders"]:
    run = program[f"program/{label}"]
    print(f"program/{label:<13} {run['messages']:6.0f} messages, the process grew {run['grown_per_entry']:6.0f} B an entry")
PY
