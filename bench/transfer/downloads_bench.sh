#!/usr/bin/env bash
# A large file downloaded through the window's copy in the real program from a loopback FTP server and a
# WebDAV collection, and uploaded to the WebDAV collection, beside curl on the same servers
# (downloads_bench.mjs). PLOVIK_E2E_ONLY runs only the cases whose names match it ("FTP", "WebDAV", "upload").
# Usage: downloads_bench.sh [path to plovik]. Without a path, builds the optimised build in build/release.
# PLOVIK_BENCH_FILE_MB (default 200) and PLOVIK_BENCH_ROUNDS (default 5) change what is measured.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$here/../program_bench.sh" "$here/downloads_bench.mjs" Release build/release "$@"
