#!/usr/bin/env bash
# Whether a visit of a folder keeps memory in the web process (visits_bench.mjs): its anonymous memory over
# many visits, beside the same loop without navigating and beside the page allocating a listing's worth
# without the program's code (all dropped, or one record in a hundred kept a round), each in a program of
# its own; read every few rounds, 10 s and 30 s after the loop, and after forced collections.
# Usage: visits_bench.sh [path to plovik]. Without a path, builds the optimised build in build/release.
# PLOVIK_BENCH_ENTRIES (default 1), PLOVIK_BENCH_ROUNDS (60), PLOVIK_BENCH_EVERY (5), PLOVIK_BENCH_SETTLE_MS
# (200) and PLOVIK_BENCH_LOOPS ("visits,calls,allocation,kept") change what it does.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$here/../program_bench.sh" "$here/visits_bench.mjs" Release build/release "$@"
