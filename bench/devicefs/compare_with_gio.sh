#!/usr/bin/env bash
# Usage: compare_with_gio.sh [FILE_MIB [FILES]]
# Copies one large file (FILE_MIB MiB, default 1024) and a tree of FILES small files (default 10,000) to and
# from a portable device through the program's device location and the cross-location copy, and with the
# gio tool (`gio copy`; for the tree gio_copy_tree.sh, since GLib 2.74's `gio copy` has no recursive mode).
# The device is gvfsd's localtest:// backend on a private session bus, as the device tests reach it; the bus
# and gvfsd end with the benchmark. Prints the medians and their ratios: each benchmark runs
# $PLOVIK_BENCH_REPETITIONS times (default 5) in random interleaving, so a change in the machine's load
# falls on both sides alike. Builds the release build with benchmarks in build/bench; PLOVIK_BENCH_FILTER
# runs only the benchmarks it matches.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/run_interleaved.sh"
build_bench bench_devicefs
[ -x /usr/libexec/gvfsd-localtest ] || { echo "gvfsd-localtest is not installed (gvfs-daemons)" >&2; exit 1; }

report=$(mktemp "${TMPDIR:-/tmp}/plovik-device-bench.XXXXXX")
log=$(mktemp "${TMPDIR:-/tmp}/plovik-device-bench-log.XXXXXX")

# The benchmark runs in a session of its own, which is ended whole when the benchmark ends, whichever way:
# its private bus, gvfsd with its backends and volume monitors and the gio tools it runs all belong to it,
# so none outlives a benchmark that crashed or a script that was stopped.
session=
end_session() {
  [ -z "$session" ] || kill -- -"$session" 2>/dev/null || true
  session=
}
trap 'end_session; rm -f "$report" "$log"' EXIT
trap 'exit 130' INT TERM HUP
bench_in_own_session() {
  # Started in the background of a script, it leads no process group, so setsid makes it the leader of a
  # new session without forking: its process id names the session's process group.
  setsid "$build/bench/devicefs/bench_devicefs" "$@" &
  session=$!
  local status=0
  wait "$session" || status=$?
  end_session
  return "$status"
}

# The private bus and gvfsd's services write their start and end to the error output: shown on failure only.
export PLOVIK_BENCH_FILE_MB="${1:-1024}" PLOVIK_BENCH_FILES="${2:-10000}"
run_interleaved bench_in_own_session "$report" 2>"$log" || { cat "$log" >&2; exit 1; }

python3 "$root/bench/support/print_ratios.py" "$report" \
  "BM_DeviceFsUploadFile BM_GioCopyUploadFile large file to the device (gio copy)" \
  "BM_DeviceFsDownloadFile BM_GioCopyDownloadFile large file from the device (gio copy)" \
  "BM_DeviceFsUploadTree BM_GioCopyUploadTree tree to the device (gio, per folder)" \
  "BM_DeviceFsDownloadTree BM_GioCopyDownloadTree tree from the device (gio, per folder)"
