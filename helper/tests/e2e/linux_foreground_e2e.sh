#!/usr/bin/env bash
# helper on Linux, run by hand, end to end: --core-sha256; --service with the key from
# the command line, driven with helperctl (ping, the pinned sample core started, its
# lines in logs, its descriptors, priority, stop); then SIGTERM: exit status 0 and no
# core left. It runs in a network namespace of its own, whose loopback is private: the
# host's 127.0.0.1:45678 is neither needed nor touched. Every wait is a bounded poll.
# Usage: linux_foreground_e2e.sh HELPER SAMPLE_CORE HELPERCTL WORK_DIR
set -uo pipefail
helper=$1 core_src=$2 helperctl=$3 work=$4

# shellcheck source=../../../scripts/lib/checks.sh
. "$(cd "$(dirname "$0")/../../.." && pwd)/scripts/lib/checks.sh"

if [ "${ORVIK_E2E_INSIDE:-}" != 1 ]; then
  command -v unshare >/dev/null && command -v ip >/dev/null || { echo "FAIL: needs unshare and ip"; exit 1; }
  rm -rf "$work" && mkdir -p "$work" || exit 1
  again_in_own_network "$0" "$@"
  exit
fi

ip link set lo up || { echo "FAIL: no loopback in the namespace"; exit 1; }
key=$(openssl rand -hex 32)
ctl() { HELPER_AUTH_KEY=$key "$helperctl" "$@" 2>&1; }
export HELPER_AUTH_KEY=$key  # for the checks run in bash -c
logs_have() { ctl logs | grep -qF -- "$1"; }
alive() { kill -0 "$1" 2>/dev/null; }
gone() { ! kill -0 "$1" 2>/dev/null; }
core="$ORVIK_E2E_CORE_DIR/sample_core"
install -m 0755 "$core_src" "$core"
digest=$("$helperctl" digest "$core" | tr -d '\n')

check "--core-sha256 prints the sample core's digest and a line feed" \
  cmp -s <("$helper" --core-sha256) <(printf '%s\n' "$digest")
"$helper" no-such-mode >/dev/null 2>&1; s=$?
check "an unknown mode exits 1" [ "$s" -eq 1 ]

HELPER_AUTH_KEY=inherited-and-ignored "$helper" --service --auth-key-file - <<<"$key" >"$work/helper.out" 2>&1 &
helper_pid=$!
finish() { kill -KILL "$helper_pid" 2>/dev/null; }
trap finish EXIT
check "ping answers the pinned digest" waits bash -c "[ \"\$('$helperctl' ping 2>/dev/null)\" = '$digest' ]"
check "the log says the key was taken" logs_have "Auth key initialized"
# SOMAXCONN (glibc's 4096), capped by the kernel at net.core.somaxconn.
somaxconn=$(cat /proc/sys/net/core/somaxconn)
check "the listener's backlog is SOMAXCONN as the kernel caps it" \
  [ "$(ss -Hltn 'sport = :45678' | awk '{print $3}')" = $((somaxconn < 4096 ? somaxconn : 4096)) ]

out=$(ctl start -- "$core" --list-fds); s=$?
check "start of the pinned core answers success" eval '[ "$s" -eq 0 ] && [ -z "$out" ]'
check "the core sees descriptors 0, 1 and 2 only" waits bash -c \
  "'$helperctl' logs | tr '\n' ' ' | grep -q 'fd=0 fd=1 fd=2 fd-end'"
out=$(ctl start -- "$core" --print-env-names)
check "a second start succeeds" [ -z "$out" ]
check "its environment holds no key" waits logs_have "env-end"
check "  (checked: no HELPER_AUTH_KEY among the names)" bash -c \
  "! '$helperctl' logs | grep -qi '^env=helper_auth_key$'"

out=$(ctl priority sample_core on); s=$?
check "priority of the core: OK" eval '[ "$s" -eq 0 ] && [ "$out" = OK ]'
core_pid=$(ctl logs | sed -nE 's/^Set priority for sample_core \(PID: ([0-9]+)\) to above normal$/\1/p' | tail -n 1)
check "the change is logged with the core's PID" [ -n "$core_pid" ]
check "the core runs at nice -5" [ "$(ps -o ni= -p "${core_pid:-1}" | tr -d ' ')" = -5 ]
out=$(ctl priority no-such-program on); s=$?
check "a name nothing has: exit 1 and the not-found text" \
  eval '[ "$s" -eq 1 ] && grep -qF "Process no-such-program not found" <<<"$out"'

out=$(ctl stop); s=$?
check "stop answers success" [ "$s" -eq 0 ]
check "and the core is gone" waits gone "${core_pid:-0}"

ctl start "$core" run >/dev/null
check "a core runs again" waits logs_have "arg=run"
core_pid=$(pgrep -P "$helper_pid" | head -n 1)
check "it is the service's child" [ -n "$core_pid" ]
kill -TERM "$helper_pid"
waits gone "$helper_pid"
wait "$helper_pid"; s=$?
check "SIGTERM: the service exits 0" [ "$s" -eq 0 ]
check "and its core is gone" waits gone "${core_pid:-0}"

if [ "$failures" -ne 0 ]; then
  echo "--- helper's output"; cat "$work/helper.out"
  exit 1
fi
rm -rf "$work"
