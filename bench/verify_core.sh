#!/usr/bin/env bash
# Verifying a 256 MiB core: the integrity check's hashing path (verify_core_digest)
# against `openssl dgst -sha256` on the same file, alternating, best of the rounds.
# BUILD_DIR selects the native tree (default build/linux).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/linux}
program="$build/bench/verify_core_digest"
if [ ! -x "$program" ]; then
  cmake --preset linux -B "$build" >/dev/null && cmake --build "$build" --target verify_core_digest >/dev/null
fi
. "$root/bench/lib/against_openssl.sh"
against_openssl "core verification" "$program"
