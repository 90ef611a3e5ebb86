#!/usr/bin/env bash
# The undo of a trash of 10,000 files beside the trash itself, through the local location's calls that the
# trash command and its undo make (trash_recoverable_many, restore_trashed_many): prints both medians and
# the ratio undo / trash (at or below 1: the undo takes no longer than the trash), and the same for one
# restore_trashed per record (how an undo restored a trash before it restored it as one group). Each runs
# $PLOVIK_BENCH_REPETITIONS times (default 5) in random interleaving, so a change in the machine's load falls
# on both alike; the load is printed before and after. The files and the trash are in a temporary folder
# removed after the run. Builds the release build with benchmarks in build/bench.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/run_interleaved.sh"
build_bench bench_localfs_trash

report=$(mktemp "${TMPDIR:-/tmp}/plovik-restore-bench.XXXXXX")
trap 'rm -f "$report"' EXIT
uptime
PLOVIK_BENCH_FILTER='10k' run_interleaved "$build/bench/localfs/bench_localfs_trash" "$report"
uptime
python3 "$root/bench/support/print_ratios.py" "$report" \
  "BM_RestoreTrashedMany10k BM_TrashRecoverable10k restore of 10,000 trashed files / their trash" \
  "BM_RestoreTrashedOneByOne10k BM_TrashRecoverable10k the same one record at a time / their trash"
