#!/usr/bin/env bash
# Lists and reads every member of a .tar.gz and a .zip through the archive location and with bsdtar
# (`bsdtar -tf`, `bsdtar -xOf > /dev/null`), and prints the times and their ratios. The archives hold
# $PLOVIK_BENCH_ARCHIVE_FILES text files (default 500). Reading every member of a .tar.gz one by one
# decompresses the stream from its start for each member, so that ratio grows with the member count.
# Builds the release build with benchmarks in build/bench.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
build_bench bench_archivefs

json=$("$build/bench/archivefs/bench_archivefs" --benchmark_format=json 2>/dev/null)

python3 - "$json" <<'PY'
import json, sys
report = json.loads(sys.argv[1])
time = {}
for b in report["benchmarks"]:
    if "error_occurred" in b:
        print(f"{b['run_name']}: {b.get('error_message', 'failed')}")
        continue
    name, arg = b["run_name"].split("/")[:2]
    time[(name, arg)] = b
for arg, kind in (("0", "tar.gz"), ("1", "zip")):
    for ours, theirs, what in (("BM_ZipFsList", "BM_BsdtarList", "list (bsdtar -tf)"),
                               ("BM_ZipFsReadAll", "BM_BsdtarExtract", "read all (bsdtar -xOf)")):
        a, b = time.get((ours, arg)), time.get((theirs, arg))
        if a and b:
            print(f"{kind:7} {what:24} {a['real_time']:9.1f} ms vs {b['real_time']:9.1f} ms   ratio {a['real_time'] / b['real_time']:6.2f}")
        else:
            print(f"{kind:7} {what:24} skipped")
PY
