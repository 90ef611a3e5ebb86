#!/usr/bin/env bash
# Installs every Debian package of scripts/packages.txt that is missing, and the interface's npm packages;
# with --tests also the end-to-end tests' npm packages.
# Idempotent; prints nothing when everything is already there.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

missing=()
while read -r line; do
  pkg=${line%%#*}
  pkg=${pkg//[[:space:]]/}
  [ -n "$pkg" ] || continue
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done < "$root/scripts/packages.txt"

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Node.js packages: the interface and the end-to-end tests, each from its committed package-lock.json.
need_node() {
  if ! command -v node >/dev/null; then
    echo "setup: Node.js 20.19 or newer is needed for $1" >&2
    exit 1
  fi
  node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)' || {
    echo "setup: Node.js 20.19 or newer is needed for $1 (found $(node --version))" >&2
    exit 1
  }
}
npm_ci() {
  local dir=$1
  local stamp="$dir/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$dir/package-lock.json" -nt "$stamp" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
}
if [ -f "$root/ui/package.json" ]; then
  need_node "the interface"
  npm_ci "$root/ui"
fi
if [ "${1:-}" = "--tests" ] && [ -f "$root/tests/e2e/package.json" ]; then
  need_node "the end-to-end tests"
  npm_ci "$root/tests/e2e"
fi
