#!/usr/bin/env bash
# Usage: compare_with_rclone.sh [FILE_MIB [ENTRIES]]
# Uploads and downloads one large file (FILE_MIB MiB, default 1024) through the program's WebDAV location
# and the cross-location copy, and lists a folder of ENTRIES entries (default 10,000), on a private
# lighttpd with mod_webdav on loopback; rclone does the same on the same collection (`rclone copy` each way,
# `rclone lsf`), and curl uploads and downloads the same file (`curl -T`, `curl -o`). rclone runs with its defaults, so it downloads a file above 250 MiB in four parallel
# ranges. Prints the medians and their ratios: each benchmark runs $PLOVIK_BENCH_REPETITIONS times
# (default 5) in random interleaving, so a change in the machine's load falls on both sides alike. The
# benchmark starts the server itself and ends it by its pid. Builds the release build with benchmarks in
# build/bench; PLOVIK_BENCH_FILTER runs only the benchmarks it matches.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/run_interleaved.sh"
build_bench bench_webdav
command -v rclone >/dev/null || { echo "rclone is not installed (scripts/packages.txt)" >&2; exit 1; }

report=$(mktemp "${TMPDIR:-/tmp}/plovik-webdav-bench.XXXXXX")
trap 'rm -f "$report"' EXIT
export PLOVIK_BENCH_FILE_MB="${1:-1024}" PLOVIK_BENCH_FILES="${2:-10000}"
run_interleaved "$build/bench/webdav/bench_webdav" "$report"

python3 "$root/bench/support/print_ratios.py" "$report" \
  "BM_WebDavFsUpload BM_RcloneUpload upload (rclone copy)" \
  "BM_WebDavFsUpload BM_CurlUpload upload (curl -T)" \
  "BM_WebDavFsDownload BM_RcloneDownload download (rclone copy)" \
  "BM_WebDavFsDownload BM_CurlDownload download (curl -o)" \
  "BM_WebDavFsList BM_RcloneLsf folder listing (rclone lsf)"
