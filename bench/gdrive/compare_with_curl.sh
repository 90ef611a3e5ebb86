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
build_bench bench_gdrive

report=$(mktemp "${TMPDIR:-/tmp}/plovik-drive-bench.XXXXXX")
trap 'rm -f "$report"' EXIT
PLOVIK_BENCH_FILE_MB="${1:-256}" "$build/bench/gdrive/bench_gdrive" \
  --benchmark_format=json --benchmark_out="$report" --benchmark_out_format=json \
  --benchmark_repetitions="${PLOVIK_BENCH_REPETITIONS:-5}" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  ${PLOVIK_BENCH_FILTER:+--benchmark_filter="$PLOVIK_BENCH_FILTER"} >/dev/null

python3 "$root/bench/support/print_ratios.py" "$report" \
  "BM_DriveFsUpload BM_CurlResumableUpload upload (curl, resumable in 8 MiB chunks)" \
  "BM_DriveFsDownload BM_CurlMediaDownload download (curl, media GET)"
