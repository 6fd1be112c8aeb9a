#!/bin/sh
# Builds the libFuzzer targets (the `fuzz` preset: clang 16, ASan and UBSan, over the
# hub's own library and an nghttp2 built from source with the same instrumentation, and
# over wayglass's Linux backends for the bypass translation) and runs each for a
# bounded time from its seed corpus, each into its own log.
#   fuzz/run.sh [SECONDS_PER_TARGET] [WORK_DIR] [TARGET...]
# TARGETs are named without the fuzz_ prefix (default: all). The build goes to
# build/fuzz; corpora, logs and crash artifacts to WORK_DIR, where a corpus left by an
# earlier run is kept and grown. FUZZ_JOBS=N runs up to N targets at once (default 1).
# Prints one figures line per target, "fuzz_NAME: N executions, N exec/s, cov N, ft N"
# (libFuzzer's edges and features), then one line per target, "fuzz_NAME: passed" or
# "fuzz_NAME: failed", and exits 1 when any failed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
seconds=${1:-60}
out=${2:-/tmp/orvik-fuzz}
jobs=${FUZZ_JOBS:-1}
if [ "$#" -gt 2 ]; then
  shift 2
else
  set -- params connection clients signed h2frames kioslaverc command_line bypass socket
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

# What each target needs beyond the common flags. fuzz_clients' inputs are scripts:
# libFuzzer's length control would keep them to a few steps. Where one input may cost a
# hundred times another (writes of a byte each, a crowd, a body beyond 1 MiB), an
# input's share of the mutations is scaled down by its time: in ten minutes
# fuzz_connection then runs twice as many inputs, fuzz_clients more than twice, for as
# many features. fuzz_h2frames reaches fewer features so, and is fast enough without.
flags_of() {
  case "$1" in
    clients) echo "-len_control=0 -max_len=300 -entropic_scale_per_exec_time=1" ;;
    connection | signed) echo "-max_len=65536 -entropic_scale_per_exec_time=1" ;;
    *) echo "-max_len=65536" ;;
  esac
}

run_one() {  # run_one TARGET: its status goes to $out/fuzz_TARGET.status
  target=$1
  corpus="$out/corpus_$target"
  mkdir -p "$corpus"
  cp "$here/corpus/$target"/* "$corpus/"
  log="$out/fuzz_$target.log"
  # shellcheck disable=SC2046
  if "$bin/fuzz_$target" -max_total_time="$seconds" $(flags_of "$target") -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$out/${target}_" "$corpus" >"$log" 2>&1; then
    echo passed >"$out/fuzz_$target.status"
  else
    echo failed >"$out/fuzz_$target.status"
  fi
}

figures() {  # figures TARGET: executions, exec/s and coverage from its log
  log="$out/fuzz_$1.log"
  runs=$(awk '/^stat::number_of_executed_units:/ {print $2}' "$log")
  rate=$(awk '/^stat::average_exec_per_sec:/ {print $2}' "$log")
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 | awk '{print "cov " $2 ", ft " $4}')
  echo "fuzz_$1: ${runs:-?} executions, ${rate:-?} exec/s, ${cov:-cov ?}"
}

pending=""
running=0
for target in "$@"; do
  echo "running fuzz_$target for ${seconds}s, log in $out/fuzz_$target.log"
  rm -f "$out/fuzz_$target.status"
  run_one "$target" &
  pending="$pending $!"
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    for pid in $pending; do wait "$pid" || true; done
    pending=""
    running=0
  fi
done
for pid in $pending; do wait "$pid" || true; done

failed=""
for target in "$@"; do
  status=$(cat "$out/fuzz_$target.status" 2>/dev/null || echo failed)
  if [ "$status" = passed ]; then
    tail -n 12 "$out/fuzz_$target.log"
  else
    tail -n 40 "$out/fuzz_$target.log"
    failed="$failed $target"
  fi
done
for target in "$@"; do figures "$target"; done
for target in "$@"; do
  case " $failed " in
    *" $target "*) echo "fuzz_$target: failed" ;;
    *) echo "fuzz_$target: passed" ;;
  esac
done
[ -z "$failed" ]
