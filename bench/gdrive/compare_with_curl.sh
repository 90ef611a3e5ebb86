#!/usr/bin/env bash
# Usage: compare_with_curl.sh [FILE_MIB]
# Uploads and downloads one file (FILE_MIB MiB, default 256) through the program's Drive location and the
# cross-location copy against the Drive tests' loopback Google peer (tests/peers/drive_server.py); curl
# moves the same bytes against the same peer as a Drive client does (a resumable upload in 8 MiB chunks,
# curl_upload.sh, and a media download). Prints the medians and their ratios: each benchmark runs
# $PLOVIK_BENCH_REPETITIONS times (default 5) in random interleaving, so a change in the machine's load
# falls on both sides alike. The benchmark starts the peer itself and ends it by its pid. Builds the release
# build with benchmarks in build/bench; PLOVIK_BENCH_FILTER runs only the benchmarks it matches.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/run_interleaved.sh"
build_bench bench_gdrive

report=$(mktemp "${TMPDIR:-/tmp}/plovik-drive-bench.XXXXXX")
trap 'rm -f "$report"' EXIT
export PLOVIK_BENCH_FILE_MB="${1:-256}"
run_interleaved "$build/bench/gdrive/bench_gdrive" "$report"

python3 "$root/bench/support/print_ratios.py" "$report" \
  "BM_DriveFsUpload BM_CurlResumableUpload upload (curl, resumable in 8 MiB chunks)" \
  "BM_DriveFsDownload BM_CurlMediaDownload download (curl, media GET)"
