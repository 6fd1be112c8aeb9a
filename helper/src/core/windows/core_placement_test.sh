#!/usr/bin/env bash
# core_placement_test.sh WINE_RUN PREFIX TEST_EXE PINNED_CORE WORK_DIR
# The pinned core in folders whose Unix modes Wine reports as access lists: 0755
# (Everyone may read and run), 0777 (Everyone may also write), and a file of mode 0666
# in a 0755 folder. The Windows test starts each one.
set -uo pipefail
wine_run=$1 prefix=$2 test_exe=$3 pinned=$4 work=$5

# The folders live in the prefix's C: drive: on Z: the folders above the build tree
# (/tmp, for one) may let others write, and the core would be refused for that.
case $work in "$prefix"/drive_c/*) ;; *) echo "WORK_DIR must be inside $prefix/drive_c"; exit 2 ;; esac
"$wine_run" "$prefix" cmd /c exit 0 </dev/null >/dev/null 2>&1
win_dir="C:\\${work#"$prefix"/drive_c/}"
win_dir=${win_dir//\//\\}
rm -rf "$work" && mkdir -p "$work/d755" "$work/d777" "$work/f666" || exit 1
for d in d755 d777 f666; do cp "$pinned" "$work/$d/placed_core.exe" || exit 1; done
chmod 755 "$work" "$work/d755" "$work/f666" && chmod 777 "$work/d777" || exit 1
chmod 755 "$work/d755/placed_core.exe" "$work/d777/placed_core.exe" && chmod 666 "$work/f666/placed_core.exe" || exit 1

ORVIK_PLACEMENT_DIR="$win_dir" "$wine_run" "$prefix" "$test_exe"
status=$?
rm -rf "$work"
exit "$status"
