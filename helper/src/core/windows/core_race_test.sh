#!/usr/bin/env bash
# core_race_test.sh WINE_RUN PREFIX TEST_EXE PINNED_CORE OTHER_CORE WORK_DIR
# Two folders, "pinned" (the pinned sample core) and "other" (a different program under
# the same name), and a link "link" that a flipper re-points between them in a loop
# while the Windows test starts the core through the link. Under Wine a Unix symbolic
# link under a Wine drive behaves as a junction does on Windows: every open by name
# follows it anew.
set -uo pipefail
wine_run=$1 prefix=$2 test_exe=$3 pinned=$4 other=$5 work=$6

# The folders live in the prefix's C: drive: on Z: the folders above the build tree
# (/tmp, for one) may let others write, and the core would be refused for that.
case $work in "$prefix"/drive_c/*) ;; *) echo "WORK_DIR must be inside $prefix/drive_c"; exit 2 ;; esac
"$wine_run" "$prefix" cmd /c exit 0 </dev/null >/dev/null 2>&1
win_dir="C:\\${work#"$prefix"/drive_c/}"
win_dir=${win_dir//\//\\}
rm -rf "$work" && mkdir -p "$work/pinned" "$work/other" || exit 1
cp "$pinned" "$work/pinned/race_core.exe" && cp "$other" "$work/other/race_core.exe" || exit 1
ln -s pinned "$work/link"

# Re-points the link, atomically, as fast as it can; stops by itself after 120 s.
python3 - "$work" <<'PY' &
import os, sys, time
work = sys.argv[1]
link, spare = os.path.join(work, "link"), os.path.join(work, "link.next")
deadline = time.monotonic() + 120
targets = ("other", "pinned")
i = 0
while time.monotonic() < deadline:
    try:
        os.remove(spare)
    except FileNotFoundError:
        pass
    os.symlink(targets[i % 2], spare)
    os.replace(spare, link)
    i += 1
    if i % 64 == 0:
        time.sleep(0.0005)
PY
flipper=$!

ORVIK_RACE_DIR="$win_dir" "$wine_run" "$prefix" "$test_exe"
status=$?
kill "$flipper" 2>/dev/null
wait "$flipper" 2>/dev/null
rm -rf "$work"
exit "$status"
