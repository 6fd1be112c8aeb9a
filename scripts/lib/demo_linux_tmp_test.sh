#!/usr/bin/env bash
# scripts/demo --linux from a clone below /tmp, where the bed's own /tmp would hide a bed
# folder and programs below the clone: the demo must find a folder for its bed elsewhere
# and run every step. The clone is of the checkout's HEAD; it builds helper, helperctl
# and the sample core there. Exit status 77 (skip) when the bed cannot run here.
# Usage: demo_linux_tmp_test.sh SOURCE_DIR
set -uo pipefail
source=$(realpath "$1")
# shellcheck source=systemd-bed.sh
. "$source/scripts/lib/systemd-bed.sh"
reason=$(bed_skip_reason)
if [ -n "$reason" ]; then echo "SKIP: the systemd bed cannot run here: $reason"; exit 77; fi

work=$(mktemp -d /tmp/orvik-demo-clone.XXXXXX)
trap 'rm -rf "$work"' EXIT
git clone --quiet "$source" "$work/clone" || { echo "FAIL: git clone"; exit 1; }
# The dependency cache is only the Windows tree's; the Linux build needs none of it.
if ! timeout 900 "$work/clone/scripts/demo" --linux >"$work/demo.log" 2>&1; then
  cat "$work/demo.log"
  echo "FAIL: scripts/demo --linux from a clone in /tmp"
  exit 1
fi
grep -E '^== ' "$work/demo.log"
for step in "uninstall the service" "cleaning up"; do
  grep -qF "== $step" "$work/demo.log" || { cat "$work/demo.log"; echo "FAIL: no step \"$step\""; exit 1; }
done
echo "ok: scripts/demo --linux ran every step from $work/clone"
