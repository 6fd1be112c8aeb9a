#!/usr/bin/env bash
# scripts/release refuses before it builds anything, its work folder never made: with no
# core named (exit 3), with --only a platform whose core is not named (exit 3, naming that
# core's options), with a bad --only or an unknown word (exit 2).
# Usage: release_needs_core_test.sh RELEASE_SCRIPT WORK_DIR
set -uo pipefail
release=$1 work=$2
digest=$(printf '%064d' 0)
failures=0
# case STATUS SAID ARGS...
case_() {
  local want=$1 said_wanted=$2 said status; shift 2
  rm -rf "$work"
  said=$("$release" --no-setup --work "$work" "$@" 2>&1)
  status=$?
  if [ "$status" -ne "$want" ] || [[ $said != *"$said_wanted"* ]] || [ -e "$work" ]; then
    echo "FAIL: $* -> exit $status (wanted $want), work folder $([ -e "$work" ] && echo made || echo not made): $said"
    failures=$((failures + 1))
  else
    echo "ok: $* -> exit $status: $said"
  fi
}
case_ 3 "no core named"
case_ 3 "no Linux core named: give --linux-core FILE or --linux-core-sha256 HEX" --only linux --core-sha256 "$digest"
case_ 3 "no Windows core named: give --core FILE or --core-sha256 HEX" --only windows --linux-core-sha256 "$digest"
case_ 2 "--only takes windows or linux" --only macos --test-release
case_ 2 "unknown argument --frobnicate" --test-release --frobnicate
[ "$failures" -eq 0 ]
