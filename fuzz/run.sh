#!/bin/sh
# Builds the hub's libFuzzer targets (the `fuzz` preset: clang 16, ASan and UBSan, over
# the hub's own library) and runs each for a bounded time from its seed corpus. Not
# part of CI.
#   fuzz/run.sh [SECONDS_PER_TARGET] [WORK_DIR]
# The build goes to build/fuzz; corpora, logs and crash artifacts to WORK_DIR.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
seconds=${1:-60}
out=${2:-/tmp/orvik-fuzz}
mkdir -p "$out"

# clang 16 or later: older ones cannot compile GCC 12's <expected>, which also keys on
# a concepts macro value that clang 16 supports but does not announce (the preset
# defines it).
cd "$root"
cmake --preset fuzz >"$out/configure.log" 2>&1 || { cat "$out/configure.log"; exit 1; }
cmake --build --preset fuzz
bin="$root/build/fuzz/fuzz"

for target in params connection; do
  corpus="$out/corpus_$target"
  mkdir -p "$corpus"
  cp "$here/corpus/$target"/* "$corpus/"
  echo "running fuzz_$target for ${seconds}s, log in $out/fuzz_$target.log"
  # Each target its own log, so that one's report is never mixed into the other's.
  "$bin/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$out/${target}_" "$corpus" > "$out/fuzz_$target.log" 2>&1 ||
    { tail -n 40 "$out/fuzz_$target.log"; exit 1; }
  tail -n 12 "$out/fuzz_$target.log"
done
