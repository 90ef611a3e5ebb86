#!/usr/bin/env bash
# Installs every Debian package of scripts/packages.txt that is missing, a Node.js of the project's own when
# the system's is too old, and the interface's npm packages; with --tests also the end-to-end tests' npm
# packages.
# Idempotent; prints nothing when everything is already there.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# A name counts as there when a package of that name is installed or an installed package provides it
# (NodeSource's nodejs provides npm, for one), so the setup never asks apt to replace a package.
declare -A installed=()
while IFS='|' read -r state name provides; do
  [ "${state:0:2}" = ii ] || continue
  installed[$name]=1
  IFS=',' read -ra provided <<<"$provides"
  for item in "${provided[@]}"; do
    item=${item# }
    item=${item%% *}
    [ -z "$item" ] || installed[$item]=1
  done
done < <(dpkg-query -W -f='${db:Status-Abbrev}|${Package}|${Provides}\n' 2>/dev/null || true)

missing=()
while read -r line; do
  pkg=${line%%#*}
  pkg=${pkg//[[:space:]]/}
  [ -n "$pkg" ] || continue
  [ -n "${installed[$pkg]:-}" ] || missing+=("$pkg")
done < "$root/scripts/packages.txt"

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Node.js: the system's when it is recent enough, else the project's own (see scripts/node_path.sh).
# shellcheck source=scripts/node_path.sh
source "$root/scripts/node_path.sh"
node_is_recent() {
  command -v node >/dev/null &&
    node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'
}
ensure_node() {
  node_is_recent && return
  if [ -z "$plovik_node_package" ]; then
    echo "setup: Node.js 20.19 or newer is needed for $1 (found $(node --version 2>/dev/null || echo none))" >&2
    exit 1
  fi
  echo "setup: installing Node.js $plovik_node_version into .tools/node"
  rm -rf "$plovik_node_prefix"
  mkdir -p "$plovik_node_prefix"
  npm install --prefix "$plovik_node_prefix" --no-save --no-package-lock --no-audit --no-fund --loglevel=error \
    "$plovik_node_package@$plovik_node_version" >/dev/null
  source "$root/scripts/node_path.sh"
  node_is_recent || { echo "setup: the Node.js installed into .tools/node does not run" >&2; exit 1; }
}
npm_ci() {
  local dir=$1
  local stamp="$dir/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$dir/package-lock.json" -nt "$stamp" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
}
if [ -f "$root/ui/package.json" ]; then
  ensure_node "the interface"
  npm_ci "$root/ui"
fi
if [ "${1:-}" = "--tests" ] && [ -f "$root/tests/e2e/package.json" ]; then
  ensure_node "the end-to-end tests"
  npm_ci "$root/tests/e2e"
fi
