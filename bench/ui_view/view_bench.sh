#!/usr/bin/env bash
# The file view's benchmark in the real program under Xvfb: the time from change_dir on a 100,000-entry
# folder until its last row is built, and the web process's memory after it (view_bench.mjs).
# Usage: view_bench.sh [path to plovik]. Without a path, builds the optimised build in build/bench.
# PLOVIK_BENCH_ENTRIES and PLOVIK_BENCH_ROUNDS change the folder's size and the number of rounds.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$here/../program_bench.sh" "$here/view_bench.mjs" RelWithDebInfo build/bench "$@"
