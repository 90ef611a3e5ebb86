#!/usr/bin/env bash
# Copies a tree of mixed small and large files (1 GB unless PLOVIK_BENCH_COPY_MB says otherwise) with the
# local location and with `cp -a` (on one file system, and to a tmpfs mount), moves it across the two with
# the local location and with `mv`, and prints the ratios of their times and the longest progress step of a
# large file. Each benchmark runs $PLOVIK_BENCH_REPETITIONS times (5 unless set) in random interleaving, ours
# and the tool's turn by turn, and the medians are compared. Run as root for the tmpfs cases. Builds the
# release build with benchmarks in build/bench.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/run_interleaved.sh"
build_bench bench_localfs_copy

report=$(mktemp "${TMPDIR:-/tmp}/plovik-copy-bench.XXXXXX")
trap 'rm -f "$report"' EXIT
run_interleaved "$build/bench/localfs/bench_localfs_copy" "$report"

PYTHONPATH="$root/bench/support" python3 - "$report" <<'PY'
import json, sys
from medians import medians_by_argument
found = medians_by_argument(json.load(open(sys.argv[1])))
time = {f"{name}/{arg}" if arg and arg[0].isdigit() else name: b for (name, arg), b in found.items()}
def ratio(ours, theirs, label):
    if ours in time and theirs in time:
        a, b = time[ours]["real_time"], time[theirs]["real_time"]
        print(f"{label:28} {a:9.1f} ms vs {b:9.1f} ms   ratio {a / b:5.2f}")
    else:
        print(f"{label:28} skipped")
ratio("BM_CopyEntries/0", "BM_CpA/0", "copy, same ext4 (cp -a)")
ratio("BM_CopyEntries/1", "BM_CpA/1", "copy, ext4 to tmpfs (cp -a)")
ratio("BM_MoveWithin", "BM_Mv", "move, ext4 to tmpfs (mv)")
for arg, label in (("0", "same file system"), ("1", "to tmpfs")):
    key = f"BM_ProgressInterval/{arg}"
    if key in time:
        print(f"longest progress step, {label}: {time[key]['longest_step_ms']:.1f} ms")
PY
