#!/usr/bin/env bash
# Hashes one 256 MiB file with `helperctl digest` and with `openssl dgst -sha256`,
# alternating, and prints both throughputs and their ratio (best of the rounds).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-5}
helperctl="$root/build/linux/tools/helperctl/helperctl"
if [ ! -x "$helperctl" ]; then
  cmake --preset linux >/dev/null && cmake --build --preset linux --target helperctl >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file="$work/data.bin"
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
  best_ours=$(min "$(seconds "$helperctl" digest "$file")" "$best_ours")
  best_openssl=$(min "$(seconds openssl dgst -sha256 "$file")" "$best_openssl")
done

[ "$("$helperctl" digest "$file")" = "$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)" ] \
  || { echo "digests differ" >&2; exit 1; }

awk -v n="$bytes" -v a="$best_ours" -v b="$best_openssl" 'BEGIN {
  printf "helperctl digest:   %8.0f MB/s\n", n / a / 1e6
  printf "openssl dgst:       %8.0f MB/s\n", n / b / 1e6
  printf "ratio (ours/openssl): %.3f\n", b / a
}'
