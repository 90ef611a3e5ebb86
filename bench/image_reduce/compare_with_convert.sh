#!/usr/bin/env bash
# Reduces 50 photos with the reduce_images command and with ImageMagick's
# `convert in.jpg -filter Lanczos -resize 1920x1920 -quality 85 out.jpg`, and PDFs with the reduce_pdfs
# command and with the same Ghostscript command run by hand; prints the medians of the times, the output
# sizes and their ratios. Each side runs $PLOVIK_BENCH_REPETITIONS times (default 3) in random interleaving,
# so a change in the machine's load falls on both sides alike. PLOVIK_BENCH_PHOTOS, PLOVIK_BENCH_PHOTO_WIDTH
# and PLOVIK_BENCH_PDFS change the inputs (see reduce_bench.cpp). Builds the release build with benchmarks
# in build/bench.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
build_bench bench_image_reduce

json=$("$build/bench/image_reduce/bench_image_reduce" --benchmark_format=json \
  --benchmark_repetitions="${PLOVIK_BENCH_REPETITIONS:-3}" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true 2>/dev/null)

python3 - "$json" <<'PY'
import json, sys
report = json.loads(sys.argv[1])
runs = {}
for b in report["benchmarks"]:
    if "error_occurred" in b:
        print(f"{b['run_name']}: {b.get('error_message', 'failed')}")
    elif b.get("aggregate_name") == "median":
        runs[b["run_name"].split("/")[0]] = b
for ours, theirs, what in (("BM_ReduceImages", "BM_ConvertResize", "photos: reduce_images vs convert -resize"),
                           ("BM_ReducePdfs", "BM_GhostscriptByHand", "PDFs: reduce_pdfs vs gs by hand")):
    a, b = runs.get(ours), runs.get(theirs)
    if not a or not b:
        print(f"{what}: skipped")
        continue
    print(f"{what} ({int(a['files'])} files)")
    print(f"  time  {a['real_time']:9.1f} ms vs {b['real_time']:9.1f} ms   ratio {a['real_time'] / b['real_time']:5.2f}")
    print(f"  size  {a['output_bytes'] / 2**20:9.2f} MiB vs {b['output_bytes'] / 2**20:9.2f} MiB  ratio "
          f"{a['output_bytes'] / b['output_bytes']:5.3f}")
PY
