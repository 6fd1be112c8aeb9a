#!/usr/bin/env bash
# The generated units as systemd 252 reads them, offline, below a folder of their own.
#   verify:   systemd-analyze verify must print nothing and exit 0 (typos only warn).
#   security: the offline exposure score must be 4.0 or better.
# Usage: units_check.sh verify|security GENERATOR HELPER WORK_DIR keyless|with-key
set -uo pipefail
mode=$1 generator=$2 helper=$3 work=$4 variant=$5
units="$work/etc/systemd/system"
rm -rf "$work" && mkdir -p "$units" || exit 1
flag=()
[ "$variant" = with-key ] && flag=(--with-key)
"$generator" "$units" "$helper" "${flag[@]}" || { echo "FAIL: the generator"; exit 1; }

case $mode in
  verify)
    out=$(cd "$units" && systemd-analyze verify --man=no ./orvik-helper.socket ./orvik-helper.service 2>&1)
    status=$?
    if [ "$status" -ne 0 ] || [ -n "$out" ]; then
      printf 'FAIL: systemd-analyze verify exited %s and said:\n%s\n' "$status" "$out"
      exit 1
    fi
    echo "ok: verify is silent ($variant)";;
  security)
    systemd-analyze security --offline=yes --root="$work" --threshold=40 orvik-helper.service
    status=$?
    [ "$status" -eq 0 ] || { echo "FAIL: exposure above 4.0 (status $status)"; exit 1; }
    echo "ok: exposure at most 4.0";;
  *) echo "FAIL: unknown mode $mode"; exit 1;;
esac
