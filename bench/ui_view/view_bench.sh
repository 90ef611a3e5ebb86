#!/usr/bin/env bash
# The window at scale in the real program under Xvfb (view_bench.mjs): listing 10,000 to 1,000,000 entries
# beside `ls -l` and `find`, round by round, the memory kept after leaving a folder 20 times, the tab commands
# and completion with 300,000 entries in the pane, a names search of 5,000 hits beside `find -iname`, and the
# start-up beside a bare WebKitGTK page.
# Usage: view_bench.sh [path to plovik]. Without a path, builds the optimised build in build/release.
# PLOVIK_BENCH_SIZES (comma-separated entry counts), PLOVIK_BENCH_LISTING_ROUNDS, PLOVIK_BENCH_TAB_ENTRIES, PLOVIK_BENCH_TAB_ROUNDS,
# PLOVIK_BENCH_LEAVE_ENTRIES, PLOVIK_BENCH_SEARCH_ENTRIES, PLOVIK_BENCH_SEARCH_ROUNDS and
# PLOVIK_BENCH_START_ROUNDS change what is measured; PLOVIK_E2E_ONLY=<pattern> runs only the matching parts
# ("listing", "search", "start-up").
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$here/../program_bench.sh" "$here/view_bench.mjs" Release build/release "$@"
