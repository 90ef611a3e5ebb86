#!/usr/bin/env bash
# 50 MiB of base64 through a terminal of the real program under Xvfb (window_bench.mjs), beside the same
# output drained from a bare pseudo-terminal by util-linux `script`; prints both times and their ratio.
# Usage: window_bench.sh [path to plovik]. Without a path, builds the optimised build in build/release.
# PLOVIK_BENCH_ROUNDS sets the interleaved rounds (3 by default); PLOVIK_BENCH_GPU=0 turns the terminal's
# GPU renderer off.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$here/../program_bench.sh" "$here/window_bench.mjs" Release build/release "$@"
