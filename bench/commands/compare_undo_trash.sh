#!/usr/bin/env bash
# Moves 10,000 files to the trash with trash_items and takes it back with undo, and prints both medians and
# the ratio undo / trash (at or below 1: the undo takes no longer than the trash it undoes). Each benchmark
# runs $PLOVIK_BENCH_REPETITIONS times (default 5) in random interleaving, so a change in the machine's load
# falls on both alike; the load is printed before and after. Everything runs in a temporary folder with its
# own trash, removed after the run. Builds the release build with benchmarks in build/bench.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/run_interleaved.sh"
build_bench bench_commands_undo

report=$(mktemp "${TMPDIR:-/tmp}/plovik-undo-bench.XXXXXX")
trap 'rm -f "$report"' EXIT
uptime
run_interleaved "$build/bench/commands/bench_commands_undo" "$report"
uptime
python3 "$root/bench/support/print_ratios.py" "$report" "BM_UndoTrashItems BM_TrashItems undo of a trash of 10,000 files / the trash"
