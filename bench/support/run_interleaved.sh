# Sourced by the benchmark scripts. `run_interleaved BINARY REPORT` runs the google-benchmark program BINARY
# $PLOVIK_BENCH_REPETITIONS times (default 5) in random interleaving, so a change in the machine's load falls
# on every benchmark alike, and writes the aggregates (the medians among them) as JSON to REPORT;
# PLOVIK_BENCH_FILTER runs only the benchmarks it matches. Its console output is dropped; errors stay.
run_interleaved() {
  "$1" --benchmark_format=json --benchmark_out="$2" --benchmark_out_format=json \
    --benchmark_repetitions="${PLOVIK_BENCH_REPETITIONS:-5}" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    ${PLOVIK_BENCH_FILTER:+--benchmark_filter="$PLOVIK_BENCH_FILTER"} >/dev/null
}
