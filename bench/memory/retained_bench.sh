#!/usr/bin/env bash
# What the web process keeps after leaving a large folder (retained_bench.mjs): what the page's React tree
# still reaches, and the web process's resident memory by kind of mapping at waits after leaving.
# Usage: retained_bench.sh [path to plovik]. Without a path, builds the optimised build in build/release.
# PLOVIK_BENCH_ENTRIES, PLOVIK_BENCH_ROUNDS, PLOVIK_BENCH_WAITS_MS (ms after leaving, comma-separated) and
# PLOVIK_BENCH_CHURN=1 (short-lived objects made after the waits, then read again) change what it does.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$here/../program_bench.sh" "$here/retained_bench.mjs" Release build/release "$@"
