#!/usr/bin/env bash
# The Windows build is reproducible: the same sources, copied to another folder and
# built in a binary folder of another name, give byte-identical sample_core.exe (so the
# same pinned digest) and helper.exe as the tree under test.
# Usage: reproducible_build_test.sh SOURCE_DIR WORK_DIR HELPER_EXE SAMPLE_CORE_EXE [CMAKE_ARG...]
set -uo pipefail
src=$1 work=$2 helper_exe=$3 core_exe=$4
shift 4

# A longer, different path than the original at every level that could leak.
copy="$work/another-checkout-of-the-same-commit"
out="$work/another-binary-folder"
rm -rf "$work"
mkdir -p "$copy"

# The files of the commit (and any new, not yet committed ones) without build trees.
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar -c --null -T -) | tar -x -C "$copy"
else
  tar -C "$src" --exclude=./build --exclude=./.deps --exclude=./.git -c . | tar -x -C "$copy"
fi || { echo "FAIL: copying the sources"; exit 1; }

started=$(date +%s)
cmake -S "$copy" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$copy/cmake/mingw-w64.cmake" "$@" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; echo "FAIL: configuring the copy"; exit 1; }
# Few jobs: the other tests run meanwhile.
cmake --build "$out" -j 4 --target helper sample_core >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log"; echo "FAIL: building the copy"; exit 1; }
echo "second build took $(($(date +%s) - started)) s"

failures=0
compare() {
  local name=$1 first=$2 second=$3
  if cmp -s "$first" "$second"; then
    echo "ok: $name is byte-identical ($(sha256sum <"$first" | cut -c1-64))"
  else
    echo "FAIL: $name differs: $(cmp -l "$first" "$second" | wc -l) bytes, first at $(cmp "$first" "$second" | sed -n 's/.*byte \([0-9]*\).*/\1/p')"
    failures=$((failures + 1))
  fi
}
compare sample_core.exe "$core_exe" "$out/tools/sample_core/sample_core.exe"
compare helper.exe "$helper_exe" "$out/helper/src/service/windows/helper.exe"
[ "$failures" -eq 0 ] && rm -rf "$work"
[ "$failures" -eq 0 ]
