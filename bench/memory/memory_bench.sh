#!/usr/bin/env bash
# Memory given back after large listings, in the real program (memory_bench.mjs): a 100,000-entry folder
# opened and left 20 times, with the resident memory of the back end and of the web process before, at each
# round's peak and after it, the web process's "after" also split into anonymous and file-backed memory
# (smaps_rollup): the engine's heaps and compiled code are anonymous, its libraries file-backed.
# Usage: memory_bench.sh [path to plovik]. Without a path, builds the optimised build in build/release.
# PLOVIK_BENCH_ENTRIES, PLOVIK_BENCH_ROUNDS and PLOVIK_BENCH_SETTLE_MS change the folder's size, the number
# of rounds and the pause after leaving the folder.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$here/../program_bench.sh" "$here/memory_bench.mjs" Release build/release "$@"
