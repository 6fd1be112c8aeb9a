#!/usr/bin/env bash
# scripts/release with no core named and no --test-release refuses (exit status 3) before
# it builds anything: its work folder is never made.
# Usage: release_needs_core_test.sh RELEASE_SCRIPT WORK_DIR
set -uo pipefail
release=$1 work=$2
rm -rf "$work"
said=$("$release" --no-setup --work "$work" 2>&1)
status=$?
echo "$said"
[ "$status" -eq 3 ] || { echo "FAIL: exit status $status, not 3"; exit 1; }
[[ $said == *"no core named"* ]] || { echo "FAIL: the refusal does not say that no core is named"; exit 1; }
[ ! -e "$work" ] || { echo "FAIL: $work was made: the refusal came after work began"; exit 1; }
echo "ok: refused before building"
