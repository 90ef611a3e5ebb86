#!/usr/bin/env bash
# Builds the C++ tests with ThreadSanitizer in build/tsan and runs them (not the interface's or the
# end-to-end suites, which the test command runs). Data races and lock-order inversions fail the test that
# met them, with both stacks in its output. Separate from scripts/test.sh: the build and the run take about
# as long again as the whole suite, more than CI's time allows beside it.
# Usage: test_tsan.sh [ctest arguments], e.g. test_tsan.sh -L transfer. PLOVIK_TSAN_JOBS sets the
# parallel jobs (default: the number of cores).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh" --tests
# shellcheck source=scripts/node_path.sh
source "$root/scripts/node_path.sh"

build="$root/build/tsan"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
jobs=${PLOVIK_TSAN_JOBS:-$(nproc)}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLOVIK_SANITIZE=OFF \
  -DPLOVIK_SANITIZE_THREAD=ON -DPLOVIK_TESTS=ON >/dev/null
cmake --build "$build" --parallel "$jobs"

# GLib, GTK and WebKit are not built with the sanitizer: what they do behind their own locks is not seen,
# so races reported inside them only are left out (scripts/tsan.supp).
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=0:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp}
cd "$build"
exec ctest --output-on-failure --parallel "$jobs" -E '^(e2e\.|ui_)' "$@"
