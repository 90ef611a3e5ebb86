#!/usr/bin/env bash
# Usage: compare_with_lftp.sh [FILE_MIB [FILES]]
# Copies one large file (FILE_MIB MiB, default 1024) and a tree of FILES small files (default 1,000) to and
# from a private vsftpd on loopback through the program's FTP location and the cross-location copy, and
# with lftp on the same server (`put`, `get`, `mirror -R`, `mirror`), and deletes that tree on the server
# through the location and with `lftp rm -r`. Both sides log in with explicit TLS unless
# PLOVIK_BENCH_FTP_SECURITY=plain. Prints the medians and their ratios: each benchmark runs
# $PLOVIK_BENCH_REPETITIONS times (default 5) in random interleaving, so a change in the machine's load
# falls on both sides alike. The benchmark starts the server itself and ends it by its pid. Builds the
# release build with benchmarks in build/bench; PLOVIK_BENCH_FILTER runs only the benchmarks it matches.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/run_interleaved.sh"
build_bench bench_ftp
command -v lftp >/dev/null || { echo "lftp is not installed (scripts/packages.txt)" >&2; exit 1; }

report=$(mktemp "${TMPDIR:-/tmp}/plovik-ftp-bench.XXXXXX")
trap 'rm -f "$report"' EXIT
export PLOVIK_BENCH_FILE_MB="${1:-1024}" PLOVIK_BENCH_FILES="${2:-1000}"
run_interleaved "$build/bench/ftp/bench_ftp" "$report"

python3 "$root/bench/support/print_ratios.py" "$report" \
  "BM_FtpFsUploadFile BM_LftpPutFile large file upload (lftp put)" \
  "BM_FtpFsDownloadFile BM_LftpGetFile large file download (lftp get)" \
  "BM_FtpFsUploadTree BM_LftpMirrorUpload small files upload (lftp mirror -R)" \
  "BM_FtpFsDownloadTree BM_LftpMirrorDownload small files download (lftp mirror)" \
  "BM_FtpFsDeleteTree BM_LftpDeleteTree tree delete (lftp rm -r)"
