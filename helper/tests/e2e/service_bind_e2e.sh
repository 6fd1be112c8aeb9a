#!/usr/bin/env bash
# shellcheck disable=SC2016 # a check's eval expands its operands when it runs
# End to end under Wine's SCM: the listener waits for its port. While another program
# holds 127.0.0.1:45678 the service retries its bind (every 250 ms, for 10 s): a hold
# of 3 s only delays it, a longer one ends it STOPPED with the bind error, written to
# its error log. Serialised (the fixed port). Every wait is a bounded poll.
# Usage: service_bind_e2e.sh HELPER_EXE WORK_DIR
set -uo pipefail
helper_exe=$1 work=$2
root=$(cd "$(dirname "$0")/../../.." && pwd)
# shellcheck source-path=SCRIPTDIR/../../.. source=scripts/lib/wine-service.sh
. "$root/scripts/lib/wine-service.sh"

key=00112233445566778899aabbccddeeff
helper='C:\orvik\helper.exe'
bind_error="error binding to 127.0.0.1:$ws_port: "
address_in_use=10048  # WSAEADDRINUSE
holder_runs() { kill -0 "$ws_holder" 2>/dev/null; }
# silent_for SECONDS: whether ping stays unanswered for that long. (The holder accepts
# nothing, so a ping may take its full 2 s to give up.)
silent_for() {
  local end=$((${EPOCHREALTIME/./} + $1 * 1000000))
  while ((${EPOCHREALTIME/./} < end)); do
    ws_ping_answers && return 1
    sleep 0.25
  done
}
# Whether the service reports STOPPED before the holder lets the port go, ping never
# answering meanwhile.
stopped_while_held() {
  while holder_runs; do
    ws_ping_answers && return 1
    ws_state_is STOPPED && return 0
    sleep 0.25
  done
  return 1
}

ws_e2e_begin "$work" "$helper_exe"
if ! ws_wait_port_free "$ws_port" 30; then
  ws_fail "local port $ws_port is free within 30 s"
  exit 1
fi

# Held for 3 s from the service's start: the start is delayed, not failed. The holder
# gets 60 s at most and is released 3 s after install has started the service.
ws_hold_port "$ws_port" 60 || { ws_fail "the port could be held"; exit 1; }
ws_check "install exits 0 while the port is held" ws_wine "$helper" install --auth-key-file - <<<"$key"
ws_check "ping stays unanswered while the port is held (3 s)" silent_for 3
ws_check "the service is RUNNING while it waits for the port" ws_state_is RUNNING
ws_release_port
ws_check "ping answers once the port is free" ws_poll 80 ws_ping_answers
ws_check "the service is still RUNNING" ws_state_is RUNNING
ws_check "the delay wrote no error-log line" eval '! ws_error_log_has "$bind_error"'

# Held for 20 s: the service gives up after its retries, logs why and stops with the code.
ws_wine sc stop OrvikHelperService >/dev/null 2>&1
ws_check "an SCM stop brings the service to STOPPED" ws_poll 80 ws_state_is STOPPED
ws_check "nothing listens after the stop" ws_poll 40 ws_ping_silent
ws_hold_port "$ws_port" 20 || { ws_fail "the port could be held again"; exit 1; }
ws_wine sc start OrvikHelperService >/dev/null 2>&1
ws_check "the service gives up STOPPED while the port is held" stopped_while_held
ws_check "... with the code of an address in use" [ "$(ws_exit_code)" = "$address_in_use" ]
ws_check "... and its error log names the bind" ws_error_log_has "$bind_error"
ws_release_port

ws_check "uninstall exits 0" ws_wine "$helper" uninstall
ws_e2e_result
