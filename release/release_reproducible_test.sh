#!/usr/bin/env bash
# Two runs of scripts/release on the commit checked out, each a clean build of its own in
# a folder of another name and length, give the same archive bytes: the Windows zip and
# the Linux tar.gz. The second also
# links a dependency cache of its own, nghttp2 cross-built from a copy of its source in
# another folder, as a fresh clone elsewhere has, and reaches it through a symbolic link
# (as a work tree sharing another's cache does). The two releases run side by side, 4
# build jobs each. It packs the commit, not uncommitted changes (as a release does).
# Usage: release_reproducible_test.sh SOURCE_DIR NGHTTP2_DIR WORK_DIR VERSION
#   NGHTTP2_DIR: the tree's cross-built nghttp2, in the dependency cache
set -uo pipefail
src=$1 nghttp2=$2 work=$3 version=$4
deps=$(dirname "$nghttp2")
git -C "$src" rev-parse --verify --quiet HEAD >/dev/null || { echo "skipped: $src is no git checkout"; exit 77; }

rm -rf "$work"
mkdir -p "$work"
names=("orvik-native-$version-test-windows-x64.zip" "orvik-native-$version-test-linux-x64.tar.gz")
folders=(one "a-second-folder-with-a-longer-name")

other_deps="$work/${folders[1]}-deps"
linked_deps="$work/link-to-the-second-deps"
nghttp2_src=$(find "$deps/src" -maxdepth 1 -type d -name 'nghttp2-*' | sort | tail -n 1)
[ -n "$nghttp2_src" ] || { echo "FAIL: no nghttp2 source in $deps/src (scripts/setup)"; exit 1; }
mkdir -p "$other_deps/src" "$other_deps/boost-include"
cp -a "$nghttp2_src" "$other_deps/src/"
ln -s /usr/include/boost "$other_deps/boost-include/boost"
"$src/scripts/lib/build-nghttp2-mingw" "$other_deps/src/$(basename "$nghttp2_src")" "$other_deps" \
  "$other_deps/$(basename "$nghttp2")" || { echo "FAIL: building the second nghttp2"; exit 1; }
ln -s "$other_deps" "$linked_deps"

pids=()
for i in 0 1; do
  f=${folders[$i]}
  cache=$deps
  [ "$i" -eq 0 ] || cache=$linked_deps
  "$src/scripts/release" --commit HEAD --no-setup --test-release --jobs 4 --deps "$cache" \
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

differ=0
for name in "${names[@]}"; do
  first="$work/one-out/$name" second="$work/${folders[1]}-out/$name"
  if [ ! -f "$first" ] || [ ! -f "$second" ]; then
    echo "FAIL: $name was not made by both runs"
    differ=1
  elif cmp -s "$first" "$second"; then
    echo "ok: both runs made $name, byte-identical ($(stat -c %s "$first") bytes, sha256 $(sha256sum <"$first" | cut -c1-64))"
  else
    echo "FAIL: the two $name differ: $(cmp "$first" "$second" 2>&1)"
    differ=1
  fi
done
[ "$differ" -eq 0 ] || exit 1
rm -rf "$work"
