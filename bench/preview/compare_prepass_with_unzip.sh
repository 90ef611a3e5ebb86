#!/usr/bin/env bash
# The package pre-pass of document previews over a 60 MiB .docx and .xlsx in the real program's web view
# under Xvfb, beside `unzip -p <file> > /dev/null` (prepass_bench.mjs); prints the medians and their ratios.
# Usage: compare_prepass_with_unzip.sh [path to plovik]. Without a path, builds the optimised build in
# build/release. PLOVIK_BENCH_REPETITIONS sets the rounds of each side (default 5).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$here/../program_bench.sh" "$here/prepass_bench.mjs" Release build/release "$@"
