#!/usr/bin/env bash
# Hashes one 256 MiB file (SIZE_MIB sets another size) with `helperctl digest` and with
# `openssl dgst -sha256`, alternating, and prints both throughputs (best of the rounds),
# their ratio, and the ratio to `openssl speed -evp sha256`, one core's compute limit.
# BUILD_DIR selects the native tree (default build/linux).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/linux}
helperctl="$build/tools/helperctl/helperctl"
if [ ! -x "$helperctl" ]; then
  cmake --preset linux -B "$build" >/dev/null && cmake --build "$build" --target helperctl >/dev/null
fi
. "$root/bench/lib/against_openssl.sh"
against_openssl "helperctl digest" "$helperctl" digest
