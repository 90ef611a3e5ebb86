#!/usr/bin/env bash
# Transfers a tree of mixed small and large files (1 GB unless PLOVIK_BENCH_COPY_MB says otherwise) between
# two local folders with a whole transfer run and with the generic cross-location copy, and prints each
# time's ratio to `cp -a` of the same tree. Builds the release build with benchmarks in build/bench.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
build_bench bench_transfer

json=$("$build/bench/transfer/bench_transfer" --benchmark_format=json 2>/dev/null)

python3 - "$json" <<'PY'
import json, sys
report = json.loads(sys.argv[1])
time = {b["run_name"].removesuffix("/real_time").removesuffix("/iterations:3"): b["real_time"]
        for b in report["benchmarks"] if "error_occurred" not in b}
for ours, label in (("BM_TransferItems", "transfer run (transfer_items)"), ("BM_CopyAcross", "copy_across, 64 KiB")):
    a, b = time[ours], time["BM_CpA"]
    print(f"{label:32} {a:9.1f} ms vs cp -a {b:9.1f} ms   ratio {a / b:5.2f}")
PY
