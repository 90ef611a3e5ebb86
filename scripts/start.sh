#!/usr/bin/env bash
# Sets up, builds the run build and starts Plovik on the given folder (the home folder by default).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
# The interface's build and the tests run the Node.js the setup chose, found on PATH from here on, also by
# CMake when it configures.
# shellcheck source=scripts/node_path.sh
source "$root/scripts/node_path.sh"

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLOVIK_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target plovik
exec "$build/src/lib/plovik" "${@:-$HOME}"
