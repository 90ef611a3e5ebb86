#!/usr/bin/env bash
# Runs each search of bench_search beside the tool it answers for, in one run of the program: the
# benchmarks' $PLOVIK_BENCH_REPETITIONS repetitions (default 5) in random interleaving, so ours and the
# tool's alternate and a change in the machine's load falls on both; prints the medians, the ratio (ours /
# the tool's: below 1, ours is faster) and the load (`uptime`) before and after.
# Usage: side_by_side.sh BUILD [TREE]. BUILD is a configured build folder with benchmarks
# (-DPLOVIK_BENCH=ON, a release build for figures worth comparing), where bench_search is built first; the
# tree is made in TREE when missing there and kept (default: BUILD/search-tree). PLOVIK_BENCH_FILTER runs
# only the benchmarks it matches; PLOVIK_BENCH_CPUS pins the run to those processors (taskset -c).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/run_interleaved.sh"
build=$(realpath "${1:?usage: side_by_side.sh BUILD [TREE]}")
cmake --build "$build" --target bench_search --parallel 2 >/dev/null
tree=$(realpath -m "${2:-$build/search-tree}")
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if [[ -n "${PLOVIK_BENCH_CPUS:-}" ]]; then taskset -cp "$PLOVIK_BENCH_CPUS" $$ >/dev/null; fi
echo "before: $(uptime)"
PLOVIK_BENCH_SEARCH_TREE="$tree" PLOVIK_BENCH_SEARCH_WORK="$tree-work" \
  run_interleaved "$build/bench/search/bench_search" "$report"
echo "after:  $(uptime)"
python3 "$here/../support/print_ratios.py" "$report" \
  "BM_NameSearch BM_NameFdfind name contains \"conf\" vs fdfind" \
  "BM_GlobSearch BM_GlobFdfind glob *.md vs fdfind -g" \
  "BM_ContentSearch BM_ContentRg content \"needle\" vs rg" \
  "BM_IndexFirstSearch BM_Plocate index, first search (snapshot kept) vs plocate" \
  "BM_IndexParsedSearch BM_Plocate index, first search (snapshot parsed) vs plocate" \
  "BM_IndexRepeatedSearch BM_Plocate index, repeated search vs plocate"
