#!/usr/bin/env bash
# Verifying a 256 MiB core: the integrity check's hashing path (verify_core_digest)
# against `openssl dgst -sha256` on the same file, alternating, best of the rounds.
# BUILD_DIR selects the native tree (default build/linux).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-5}
build=${BUILD_DIR:-$root/build/linux}
program="$build/bench/verify_core_digest"
if [ ! -x "$program" ]; then
  cmake --preset linux -B "$build" >/dev/null && cmake --build "$build" --target verify_core_digest >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file="$work/core.bin"
head -c $((256 * 1024 * 1024)) /dev/urandom >"$file"
bytes=$(stat -c %s "$file")
cat "$file" >/dev/null  # warm the page cache

seconds() {  # seconds COMMAND...: wall time of one run
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", (b - a) / 1e9 }'
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }

best_ours=999999 best_openssl=999999
for _ in $(seq "$rounds"); do
  best_ours=$(min "$(seconds "$program" "$file")" "$best_ours")
  best_openssl=$(min "$(seconds openssl dgst -sha256 "$file")" "$best_openssl")
done

[ "$("$program" "$file")" = "$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)" ] \
  || { echo "digests differ" >&2; exit 1; }

awk -v n="$bytes" -v a="$best_ours" -v b="$best_openssl" 'BEGIN {
  printf "core verification: %8.0f MB/s\n", n / a / 1e6
  printf "openssl dgst:      %8.0f MB/s\n", n / b / 1e6
  printf "ratio (ours/openssl): %.3f\n", b / a
}'
