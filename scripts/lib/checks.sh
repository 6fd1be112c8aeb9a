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
# again_in_own_network SCRIPT ARGS...: runs SCRIPT again (ORVIK_E2E_INSIDE=1) in a network
# namespace of its own, whose loopback and port 45678 are private, with ORVIK_E2E_CORE_DIR
# a new folder below /var/lib for the core to start: the core must lie where only root can
# change it, now and after a reboot, which a build tree below /tmp or a home folder is not.
# The folder goes afterwards; the status is SCRIPT's.
again_in_own_network() {
  local core_dir status
  core_dir=$(mktemp -d /var/lib/orvik-e2e-core-XXXXXX) && chmod 0755 "$core_dir" || return 1
  ORVIK_E2E_INSIDE=1 ORVIK_E2E_CORE_DIR=$core_dir unshare --net -- "$@"
  status=$?
  rm -rf "$core_dir"
  return "$status"
}
