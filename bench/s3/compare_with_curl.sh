#!/usr/bin/env bash
# Usage: compare_with_curl.sh [FILE_MIB [KEYS]]
# Uploads and downloads one object (FILE_MIB MiB, default 1024) through the program's S3 location and the
# cross-location copy, and lists a folder of KEYS keys (default 10,000), against the S3 tests' loopback peer
# (tests/peers/s3_server.py, which checks every signature); curl moves the same bytes with --aws-sigv4
# against the same peer (sha256sum and one PUT, one GET, one curl per listing page): the transport's floor.
# Prints the medians and their ratios: each benchmark runs $PLOVIK_BENCH_REPETITIONS times (default 5) in
# random interleaving, so a change in the machine's load falls on both sides alike. The benchmark starts
# the peer itself and ends it by its pid. Builds the release build with benchmarks in build/bench;
# PLOVIK_BENCH_FILTER runs only the benchmarks it matches. The peer holds the objects in memory: about
# three times FILE_MIB at once.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/run_interleaved.sh"
build_bench bench_s3

report=$(mktemp "${TMPDIR:-/tmp}/plovik-s3-bench.XXXXXX")
trap 'rm -f "$report"' EXIT
export PLOVIK_BENCH_FILE_MB="${1:-1024}" PLOVIK_BENCH_FILES="${2:-10000}"
run_interleaved "$build/bench/s3/bench_s3" "$report"

python3 "$root/bench/support/print_ratios.py" "$report" \
  "BM_S3FsUpload BM_CurlPut upload (sha256sum, curl PUT)" \
  "BM_S3FsDownload BM_CurlGet download (curl GET)" \
  "BM_S3FsList BM_CurlListPages folder listing (curl per page)"
