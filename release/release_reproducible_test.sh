#!/usr/bin/env bash
# Two runs of scripts/release on the commit checked out, each a clean build of its own in
# a folder of another name and length, give the same archive bytes. The two run side by
# side, 4 build jobs each, to keep the test's time near that of one release. It packs
# the commit, not uncommitted changes (as a release does).
# Usage: release_reproducible_test.sh SOURCE_DIR WORK_DIR VERSION
set -uo pipefail
src=$1 work=$2 version=$3
git -C "$src" rev-parse --verify --quiet HEAD >/dev/null || { echo "skipped: $src is no git checkout"; exit 77; }

rm -rf "$work"
mkdir -p "$work"
name="orvik-native-$version-windows-x64.zip"
folders=(one "a-second-folder-with-a-longer-name")
pids=()
for f in "${folders[@]}"; do
  "$src/scripts/release" --commit HEAD --no-setup --test-release --jobs 4 \
    --work "$work/$f" --out "$work/$f-out" >"$work/$f.log" 2>&1 &
  pids+=($!)
done
failures=0
for i in 0 1; do
  if ! wait "${pids[$i]}"; then
    echo "FAIL: scripts/release in ${folders[$i]}:"; tail -n 30 "$work/${folders[$i]}.log"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
sed 's/^/  /' "$work/one.log"

first="$work/one-out/$name" second="$work/${folders[1]}-out/$name"
if cmp -s "$first" "$second"; then
  echo "ok: both runs made $name, byte-identical ($(stat -c %s "$first") bytes, sha256 $(sha256sum <"$first" | cut -c1-64))"
  rm -rf "$work"
else
  echo "FAIL: the two archives differ: $(cmp "$first" "$second" 2>&1)"
  exit 1
fi
