#!/bin/sh
# Line coverage of the hub's sources by the fuzz targets' corpora, and the lines that no
# input reaches. The targets are built again with clang's source-based coverage added to
# the `fuzz` preset's flags (into build/fuzz-coverage), then each runs every input of
# its corpus once.
#   fuzz/coverage.sh [WORK_DIR] [TARGET...]
# WORK_DIR is where fuzz/run.sh left its corpora (corpus_TARGET; default
# /tmp/orvik-fuzz); the seed corpus stands in for a target that has none there. TARGETs
# are named without the fuzz_ prefix (default: the server's, connection clients signed
# h2frames socket). Prints llvm-cov's report of the files in helper/src/service/hub and
# helper/src/service/http,
# then each line never reached as "FILE:LINE: text"; writes the full annotated listing
# to WORK_DIR/coverage.txt.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
out=${1:-/tmp/orvik-fuzz}
if [ "$#" -gt 1 ]; then
  shift 1
else
  set -- connection clients signed h2frames socket
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
llvm=/usr/lib/llvm-16/bin
build="$root/build/fuzz-coverage"

cd "$root"
# The preset's own flags, read from it (its ${sourceDir} made this tree), with the
# coverage instrumentation added.
flag() {
  /usr/bin/python3 -c 'import json, sys
presets = json.load(open("CMakePresets.json"))["configurePresets"]
flags = next(p for p in presets if p["name"] == "fuzz")["cacheVariables"][sys.argv[1]]
print(flags.replace("${sourceDir}", sys.argv[2]))' "$1" "$root"
}
coverage="-fprofile-instr-generate -fcoverage-mapping"
cmake --preset fuzz -B "$build" -DCMAKE_CXX_FLAGS="$(flag CMAKE_CXX_FLAGS) $coverage" \
  -DCMAKE_C_FLAGS="$(flag CMAKE_C_FLAGS) $coverage" >"$out/coverage-configure.log" 2>&1 ||
  { cat "$out/coverage-configure.log"; exit 1; }
targets=""
for target in "$@"; do targets="$targets fuzz_$target"; done
# shellcheck disable=SC2086
cmake --build "$build" --target $targets

rm -f "$out"/coverage-*.profraw
objects=""
for target in "$@"; do
  corpus="$out/corpus_$target"
  [ -d "$corpus" ] || corpus="$here/corpus/$target"
  echo "fuzz_$target: running $(ls "$corpus" | wc -l) inputs of $corpus"
  LLVM_PROFILE_FILE="$out/coverage-$target-%p.profraw" ASAN_OPTIONS=detect_leaks=0 \
    "$build/fuzz/fuzz_$target" -runs=0 -timeout=30 -rss_limit_mb=4096 "$corpus" >"$out/coverage-$target.log" 2>&1 ||
    echo "fuzz_$target: an input failed (see $out/coverage-$target.log)"
  # llvm-cov takes the first binary alone, the others each after -object.
  objects="${objects:+$objects -object }$build/fuzz/fuzz_$target"
done
"$llvm/llvm-profdata" merge -sparse "$out"/coverage-*.profraw -o "$out/coverage.profdata"
hub="$root/helper/src/service/hub"
http="$root/helper/src/service/http"
# The build names its sources below its own folder (the preset's prefix maps).
stored="${build#"$root"/}"
# shellcheck disable=SC2086
"$llvm/llvm-cov" report $objects -instr-profile="$out/coverage.profdata" -path-equivalence="$stored,$root" "$hub" "$http"
# shellcheck disable=SC2086
"$llvm/llvm-cov" show $objects -instr-profile="$out/coverage.profdata" -path-equivalence="$stored,$root" \
  -show-line-counts -show-instantiations=false "$hub" "$http" >"$out/coverage.txt"
echo "Lines never reached (the full listing: $out/coverage.txt):"
# A listing is "FILE:" then "LINE| COUNT|text"; a count of 0 is a line never reached.
awk -v stored="$stored/" '
  /^[^ ].*:$/ { file = substr($0, 1, length($0) - 1); sub("^" stored, "", file); next }
  { split($0, cols, "|") }
  cols[2] ~ /^ *0$/ { line = cols[1]; gsub(/ /, "", line); text = substr($0, index($0, cols[3])); print file ":" line ": " text }
' "$out/coverage.txt"
