#!/usr/bin/env bash
# Copies a tree of $PLOVIK_BENCH_RUN_FILES small files (default 100,000) from this computer to another
# location through the router with this tree's program and with REV's, and prints side by side the medians of
# five runs: the time, how often the run asked its locations about the source's, the destination's and the
# target's texts and about any other text, the reads of the most read source folder and the looks at the most
# looked-at source item. Both run this tree's benchmark (bench/transfer and the counting wrapper it takes from
# tests/support), which counts through its own locations and needs nothing of the program, so REV may be any
# commit whose interfaces it builds against. Builds both in release builds with benchmarks: build/bench, and
# REV's files exported by `git archive` to build/bench-REV, with this tree's benchmark copied over them, and
# its own build/bench inside.
set -euo pipefail
rev="${1:?usage: compare_parses.sh REV}"
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/run_interleaved.sh"
build_bench bench_transfer_run
ours="$build/bench/transfer/bench_transfer_run"

commit=$(git -C "$root" rev-parse --short "$rev")
theirs_root="$root/build/bench-$commit"
if [ ! -d "$theirs_root" ]; then
  mkdir -p "$theirs_root"
  git -C "$root" archive "$commit" | tar -x -C "$theirs_root"
  ln -s "$root/ui/node_modules" "$theirs_root/ui/node_modules"
fi
cp "$root"/bench/transfer/* "$theirs_root/bench/transfer/"
cp "$root/tests/support/text_counting_fs.h" "$theirs_root/tests/support/"
# Its own base for ccache, so that its compilations hit the cache entries of this tree's where they match.
(unset PLOVIK_BENCH_BUILD; export CCACHE_BASEDIR="$theirs_root"
 source "$theirs_root/bench/build_bench.sh"; build_bench bench_transfer_run)
theirs="$theirs_root/build/bench/bench/transfer/bench_transfer_run"

report=$(mktemp -d)
trap 'rm -rf "$report"' EXIT
export PLOVIK_BENCH_FILTER=Router
run_interleaved "$ours" "$report/ours.json"
run_interleaved "$theirs" "$report/theirs.json"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
PYTHONPATH="$root/bench/support" python3 - "$report/ours.json" "$report/theirs.json" "$commit" <<'PY'
import json, sys
from medians import medians
rows = [("time (ms)", "real_time"), ("asks about the source", "parses_source"),
        ("asks about the destination", "parses_destination"), ("asks about the target", "parses_target"),
        ("asks about items' texts", "parses_below"), ("asks about other texts", "parses_other"),
        ("reads of the most read folder", "source_reads"), ("looks at the most looked-at item", "source_stats")]
ours, theirs = (medians(json.load(open(path)))["BM_CopyThroughRouter"] for path in sys.argv[1:3])
print(f"{'':32} {'this tree':>12} {sys.argv[3]:>12}")
for label, key in rows:
    print(f"{label:32} {ours[key]:12.0f} {theirs[key]:12.0f}")
PY
