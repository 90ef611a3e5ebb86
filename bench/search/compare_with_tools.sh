#!/usr/bin/env bash
# Searches a deterministic tree of about 100,000 entries by name, by glob, inside files and from a snapshot
# index, beside fdfind, find, rg and plocate (packages fd-find, findutils, ripgrep, plocate), after checking
# that both sides find the same paths; prints the medians and the ratios (our time / the tool's: below 1,
# ours is faster). Each benchmark runs $PLOVIK_BENCH_REPETITIONS times (default 5) in random
# interleaving, so a change in the machine's load falls on both sides alike. The tools' times are also
# measured on their own with `hyperfine -N --warmup 2`.
# Usage: compare_with_tools.sh [TREE]. The tree is made in TREE when missing there and kept for the next run
# (default: build/bench/search-tree). Builds the release build with benchmarks in build/bench.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
build_bench bench_search
for tool in fdfind rg plocate updatedb hyperfine; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: install the packages of scripts/packages.txt" >&2; exit 1; }
done

# Not below /tmp: updatedb.conf prunes it.
tree=$(realpath -m "${1:-$build/search-tree}")
work="$tree-work"
json=$(PLOVIK_BENCH_SEARCH_TREE="$tree" PLOVIK_BENCH_SEARCH_WORK="$work" "$build/bench/search/bench_search" \
  --benchmark_format=json --benchmark_repetitions="${PLOVIK_BENCH_REPETITIONS:-5}" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true)

PYTHONPATH="$root/bench/support" python3 - "$json" <<'PY'
import json, sys
from medians import medians
report = json.loads(sys.argv[1])
median = medians(report)
def line(what, ours, theirs):
    a, b = median[ours]["real_time"], median[theirs]["real_time"]
    print(f"{what:44} {a:9.1f} ms   {b:9.1f} ms   ratio ours / theirs {a / b:6.2f}")
print(f"{'':44} {'ours':>12}   {'theirs':>12}")
line("name contains \"conf\" vs fdfind --regex", "BM_NameSearch", "BM_NameFdfind")
line("name contains \"conf\" vs find -iname", "BM_NameSearch", "BM_NameFind")
line("glob *.md vs fdfind -g", "BM_GlobSearch", "BM_GlobFdfind")
line("glob *.md vs find -iname", "BM_GlobSearch", "BM_GlobFind")
line("content \"needle\" vs rg -uu -j 8", "BM_ContentSearch", "BM_ContentRg")
line("index, first search vs plocate", "BM_IndexFirstSearch", "BM_Plocate")
line("index, repeated search vs plocate", "BM_IndexRepeatedSearch", "BM_Plocate")
print(f"entries scanned by the walk: {median['BM_NameSearch']['scanned']:.0f}")
PY

echo "The tools alone (hyperfine -N --warmup 2, 10 runs):"
hyperfine -N --warmup 2 --runs 10 --style basic --export-json "$work/hyperfine.json" \
  "fdfind -u -i --exclude .git --exclude node_modules --glob -- '*.md' '$tree'" \
  "find '$tree' -mindepth 1 ( -name .git -o -name node_modules ) -prune -o -iname '*.md' -print" \
  "plocate -d '$work/plocate.db' -i -b conf" >/dev/null
python3 - "$work/hyperfine.json" <<'PY'
import json, sys
for result in json.load(open(sys.argv[1]))["results"]:
    print(f"  {result['median'] * 1000:9.1f} ms   {result['command'][:90]}")
PY
