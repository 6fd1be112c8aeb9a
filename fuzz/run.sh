#!/bin/sh
# Builds the hub's libFuzzer targets (the `fuzz` preset: clang 16, ASan and UBSan, over
# the hub's own library and an nghttp2 built from source with the same instrumentation)
# and runs each for a bounded time from its seed corpus, each into its own log.
#   fuzz/run.sh [SECONDS_PER_TARGET] [WORK_DIR] [TARGET...]
# TARGETs are named without the fuzz_ prefix (default: all). The build goes to
# build/fuzz; corpora, logs and crash artifacts to WORK_DIR. Ends with one line per
# target, "fuzz_NAME: passed" or "fuzz_NAME: failed", and exits 1 when any failed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
seconds=${1:-60}
out=${2:-/tmp/orvik-fuzz}
if [ "$#" -gt 2 ]; then
  shift 2
else
  set -- params connection clients signed h2frames command_line kioslaverc
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)

# clang 16 or later: older ones cannot compile GCC 12's <expected>, which also keys on
# a concepts macro value that clang 16 supports but does not announce (the preset
# defines it).
cd "$root"
cmake --preset fuzz >"$out/configure.log" 2>&1 || { cat "$out/configure.log"; exit 1; }
cmake --build --preset fuzz
bin="$root/build/fuzz/fuzz"
# Reports name functions and lines when a symbolizer is there.
for symbolizer in /usr/lib/llvm-16/bin/llvm-symbolizer "$(command -v llvm-symbolizer || true)"; do
  if [ -x "$symbolizer" ]; then
    export ASAN_SYMBOLIZER_PATH="$symbolizer"
    break
  fi
done

failed=""
for target in "$@"; do
  corpus="$out/corpus_$target"
  mkdir -p "$corpus"
  cp "$here/corpus/$target"/* "$corpus/"
  log="$out/fuzz_$target.log"
  echo "running fuzz_$target for ${seconds}s, log in $log"
  # Each target its own log, so that one's report is never mixed into another's.
  if "$bin/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$out/${target}_" "$corpus" >"$log" 2>&1; then
    tail -n 12 "$log"
  else
    tail -n 40 "$log"
    failed="$failed $target"
  fi
done
for target in "$@"; do
  case " $failed " in
    *" $target "*) echo "fuzz_$target: failed" ;;
    *) echo "fuzz_$target: passed" ;;
  esac
done
[ -z "$failed" ]
