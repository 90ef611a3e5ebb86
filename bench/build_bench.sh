# Sourced by the benchmark scripts: `build_bench TARGET` builds TARGET in the release build with benchmarks,
# $PLOVIK_BENCH_BUILD (default build/bench), and sets `root` and `build`.
build_bench() {
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build="${PLOVIK_BENCH_BUILD:-$root/build/bench}"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLOVIK_BENCH=ON -DPLOVIK_TESTS=OFF >/dev/null
  cmake --build "$build" --target "$1" --parallel 3 >/dev/null
}
