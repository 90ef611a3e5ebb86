#!/usr/bin/env bash
# Makes thumbnails of 200 local PDFs and 200 local JPEGs with the thumbnail command and with
# `pdftoppm -png -f 1 -l 1 -scale-to 320` and `convert -thumbnail 320x320`, and prints the medians of the
# times and their ratios: each side runs $PLOVIK_BENCH_REPETITIONS times (default 3) in random interleaving,
# so a change in the machine's load falls on both sides alike. PLOVIK_BENCH_THUMBNAIL_FILES and
# PLOVIK_BENCH_THUMBNAIL_WIDTH change the inputs (see thumbnails_bench.cpp). Builds the release build with
# benchmarks in build/bench.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
build_bench bench_thumbnails

json=$("$build/bench/preview/bench_thumbnails" --benchmark_format=json \
  --benchmark_repetitions="${PLOVIK_BENCH_REPETITIONS:-3}" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true 2>/dev/null)

PYTHONPATH="$root/bench/support" python3 - "$json" <<'PY'
import json, sys
from medians import medians_by_argument
runs = medians_by_argument(json.loads(sys.argv[1]))
for arg, kind, tool in (("0", "PDF", "pdftoppm -png -f 1 -l 1 -scale-to 320"), ("1", "JPEG", "convert -thumbnail 320x320")):
    a, b = runs.get(("BM_ThumbnailCommand", arg)), runs.get(("BM_ThumbnailTool", arg))
    if not a or not b:
        print(f"{kind:5} skipped")
        continue
    files = int(a["files"])
    print(f"{files} {kind:5} thumbnail {a['real_time']:9.1f} ms ({a['real_time'] / files:5.1f} ms each) vs {tool} "
          f"{b['real_time']:9.1f} ms ({b['real_time'] / files:5.1f} ms each)   ratio {a['real_time'] / b['real_time']:5.2f}")
PY
