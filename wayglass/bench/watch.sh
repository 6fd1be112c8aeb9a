#!/usr/bin/env bash
# Runs wayglass_watch_bench from the Windows build under Wine, in a prefix of
# its own (created on first use), and prints its figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bench="$root/build/windows/wayglass-bin/wayglass_watch_bench.exe"
[ -f "$bench" ] || { echo "build the windows preset first: cmake --build --preset windows" >&2; exit 1; }
prefix="$root/build/windows/bench-prefix"
cd "$(dirname "$bench")"
"$root/scripts/wine-run" "$prefix" "$bench"
WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
