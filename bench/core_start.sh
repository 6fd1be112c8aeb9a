#!/usr/bin/env bash
# Core start time and memory, 1, 50 and 200 MiB cores, the sealed copy the service runs
# against the direct route it no longer takes (core_start_bench). As root: the files must
# lie where only root can change them. BUILD_DIR selects the native tree (default build/linux).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/linux}
program="$build/bench/core_start_bench"
if [ ! -x "$program" ] || [ ! -x "$build/tools/sample_core/sample_core" ]; then
  cmake --preset linux -B "$build" >/dev/null && cmake --build "$build" --target core_start_bench sample_core >/dev/null
fi
[ "$(id -u)" -eq 0 ] || { echo "core_start.sh: run it as root" >&2; exit 2; }
work=$(mktemp -d /var/lib/orvik-core-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
"$program" "$build/tools/sample_core/sample_core" "$work"
