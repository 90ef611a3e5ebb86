#!/usr/bin/env bash
# Usage: gio_copy_tree.sh SOURCE TARGET
# Copies the folder SOURCE to the new folder TARGET with the gio tool alone (either may be a local path or a
# GIO location such as localtest:///...): GLib 2.74's `gio copy` has no recursive mode, so each folder is
# made with `gio mkdir`, listed with `gio list`, and its files copied by one `gio copy` of them all.
set -euo pipefail

copy_tree() {
  local source=$1 target=$2 name size type rest
  local files=()
  gio mkdir "$target"
  while IFS=$'\t' read -r name size type rest; do
    if [ "$type" = "(directory)" ]; then
      copy_tree "$source/$name" "$target/$name"
    else
      files+=("$source/$name")
    fi
  done < <(gio list -l "$source")
  [ "${#files[@]}" = 0 ] || gio copy "${files[@]}" "$target/"
}

copy_tree "${1%/}" "${2%/}"
