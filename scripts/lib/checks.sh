# shellcheck shell=bash
# Sourced by the Linux end-to-end tests: one labelled line per check, and the bounded
# poll they wait with. The caller reads $failures at the end.

failures=0
# check LABEL COMMAND...: "ok: LABEL" or "FAIL: LABEL" (counted, and status 1)
check() {
  local label=$1; shift
  if "$@"; then echo "ok: $label"; else echo "FAIL: $label"; failures=$((failures + 1)); return 1; fi
}
# waits COMMAND...: true once COMMAND succeeds, within 10 s
waits() { for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done; return 1; }
