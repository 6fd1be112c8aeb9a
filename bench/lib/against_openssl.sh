# Sourced by the hashing benchmarks.
# against_openssl LABEL PROGRAM [ARGS...]: hashes one file of SIZE_MIB MiB (default 256)
# with `PROGRAM ARGS FILE` (which prints the hex digest first) and with
# `openssl dgst -sha256`, alternating, ROUNDS times (default 5); prints both best
# throughputs, their ratio, and the ratio to one core's compute limit
# (`openssl speed -evp sha256`, no file read at all).
against_openssl() {
  local label=$1
  shift
  local rounds=${ROUNDS:-5}
  local work file bytes
  work=$(mktemp -d)
  # shellcheck disable=SC2064
  trap "rm -rf '$work'" EXIT
  file="$work/data.bin"
  head -c $((${SIZE_MIB:-256} * 1024 * 1024)) /dev/urandom >"$file"
  bytes=$(stat -c %s "$file")
  cat "$file" >/dev/null  # warm the page cache

  local best_ours=999999 best_openssl=999999 _
  for _ in $(seq "$rounds"); do
    best_ours=$(bench_min "$(bench_seconds "$@" "$file")" "$best_ours")
    best_openssl=$(bench_min "$(bench_seconds openssl dgst -sha256 "$file")" "$best_openssl")
  done

  [ "$("$@" "$file" | cut -c1-64)" = "$(openssl dgst -sha256 -r "$file" | cut -c1-64)" ] \
    || { echo "digests differ" >&2; return 1; }

  # 1000s of bytes per second on 64 KiB blocks, the blocks the programs read.
  local limit
  limit=$(openssl speed -evp sha256 -seconds 3 -bytes 65536 2>/dev/null | awk '$1 == "sha256" {sub(/k$/, "", $2); printf "%.0f\n", $2 * 1000}')
  awk -v label="$label" -v n="$bytes" -v a="$best_ours" -v b="$best_openssl" -v c="$limit" 'BEGIN {
    printf "%-20s %8.0f MB/s\n", label ":", n / a / 1e6
    printf "%-20s %8.0f MB/s\n", "openssl dgst:", n / b / 1e6
    printf "%-20s %8.0f MB/s\n", "openssl speed:", c / 1e6
    printf "ratio (ours/openssl): %.3f\n", b / a
    printf "ratio (ours/compute limit): %.3f\n", n / a / c
  }'
}

bench_seconds() {  # bench_seconds COMMAND...: wall time of one run
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", (b - a) / 1e9 }'
}

bench_min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }
