# shellcheck shell=bash
# Sourced by scripts/demo and the service end-to-end test: one private Wine prefix,
# booted and settled before any service is installed, served by one wineserver for the
# whole run, and bounded waits on the service. Set ws_prefix with ws_prefix_up first.

ws_port=45678
ws_url=http://127.0.0.1:$ws_port

# ws_prefix_up DIR: creates DIR as a fresh prefix (DIR must not exist, or be one that
# this file made before) and keeps its wineserver up until ws_prefix_down.
ws_prefix_up() {
  ws_prefix=$1
  export WINEPREFIX="$ws_prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
  if [ -e "$ws_prefix" ]; then
    [ -f "$ws_prefix/.orvik-private" ] || { echo "refusing to reuse $ws_prefix: not a prefix of ours" >&2; return 1; }
    ws_prefix_down
  fi
  mkdir -p "$ws_prefix" && touch "$ws_prefix/.orvik-private" || return 1
  # Boot, then let the server go idle and exit: the registry is written out and no
  # start-up process is left to compete with the first service start.
  timeout 120 wineboot -i >/dev/null 2>&1 || { echo "wineboot -i failed or took over 120 s" >&2; return 1; }
  timeout 60 wineserver -w || { echo "the booted prefix did not settle within 60 s" >&2; return 1; }
  # One server for the whole run: a restarted server would auto-start the installed
  # service behind the back of whatever runs next.
  wineserver -p >/dev/null 2>&1 || return 1
  ws_wine cmd /c exit 0 >/dev/null 2>&1
}

# Ends every process of our prefix (and only those) and removes the prefix.
ws_prefix_down() {
  [ -n "${ws_prefix:-}" ] && [ -f "$ws_prefix/.orvik-private" ] || return 0
  WINEPREFIX="$ws_prefix" wineserver -k >/dev/null 2>&1
  WINEPREFIX="$ws_prefix" timeout 30 wineserver -w >/dev/null 2>&1
  rm -rf "$ws_prefix"
}

# ws_wine PROGRAM [ARGS...]: a Windows program in our prefix, cut off after 90 s.
ws_wine() { timeout 90 wine "$@"; }

# ws_service_state: RUNNING, STOPPED, ... as the SCM reports it; empty when there is no
# such service.
ws_service_state() {
  ws_wine sc query OrvikHelperService 2>/dev/null | tr -d '\r' | sed -nE 's/.*STATE *: *[0-9]+ +([A-Z_]+).*/\1/p'
}

# ws_poll TRIES COMMAND...: runs COMMAND every 0.25 s until it succeeds, TRIES times
# at most.
ws_poll() {
  local tries=$1 i; shift
  for ((i = 0; i < tries; i++)); do
    "$@" && return 0
    sleep 0.25
  done
  return 1
}

ws_ping_answers() { curl -s -f -m 2 -o /dev/null "$ws_url/ping"; }
ws_ping_silent() { ! curl -s -m 1 -o /dev/null "$ws_url/ping"; }
ws_state_is() { [ "$(ws_service_state)" = "$1" ]; }

# ws_running REGEX: whether a process of our prefix has a command line that matches
# REGEX (Wine shows the Windows one, e.g. C:\dir\core.exe ARG).
ws_running() {
  local pid
  for pid in $(pgrep -f -- "$1"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$ws_prefix" && return 0
  done
  return 1
}
ws_not_running() { ! ws_running "$1"; }

# ws_port_users PORT: one line per TCP socket whose local port is PORT (listening, or
# an outgoing connection that the system gave that port), with the program when this
# user may see it. Empty when the port is free. Connections in TIME-WAIT are left out:
# they do not keep the service from listening (the end-to-end test reinstalls over
# them), and each closed connection leaves one behind for a minute.
ws_port_users() {
  ss -Htanp exclude time-wait "( sport = :$1 )" 2>/dev/null
}
ws_port_free() { [ -z "$(ws_port_users "$1")" ]; }

# ws_wait_port_free PORT SECONDS: waits, polling every 0.25 s, until no socket uses
# local port PORT. Linux hands out ports of its ephemeral range (45678 is inside the
# default one) to outgoing connections, and the service cannot bind while one holds
# it. When the port stays taken, names what holds it and fails.
ws_wait_port_free() {
  local port=$1 seconds=$2 users
  ws_poll $((seconds * 4)) ws_port_free "$port" && return 0
  users=$(ws_port_users "$port")
  [ -n "$users" ] || return 0
  echo "local port $port is still in use after $seconds s; the service could not listen. Held by:"
  sed 's/^/  /' <<<"$users"
  echo "  (end that program, or wait until its connection closes)"
  return 1
}

# ws_error_logs: the service's error log files in our prefix (the temporary directory
# of LocalSystem; under Wine its place depends on the Wine version).
ws_error_logs() {
  [ -n "${ws_prefix:-}" ] && [ -d "$ws_prefix/drive_c" ] || return 0
  find "$ws_prefix/drive_c" -name orvik_helper_error.log -type f 2>/dev/null
}

# ws_failure_report: what tells why the service did not answer, printed before the
# prefix (and the log with it) is removed: the service's error log and its SCM state.
ws_failure_report() {
  local f found=0
  echo "---- the service's error log"
  while IFS= read -r f; do
    [ -n "$f" ] || continue
    found=1
    echo "$f:"
    sed 's/^/  /' "$f"
  done < <(ws_error_logs)
  [ "$found" -eq 1 ] || echo "(no orvik_helper_error.log in the prefix)"
  echo "---- the service as the SCM sees it (sc query OrvikHelperService)"
  ws_wine sc query OrvikHelperService 2>&1 | tr -d '\r' | sed -e '/^[[:space:]]*$/d' -e 's/^/  /'
  echo "---- sockets on local port $ws_port"
  ws_port_users "$ws_port" | sed 's/^/  /'
  echo "----"
}

# ws_exit_code: the service's WIN32_EXIT_CODE as the SCM reports it (decimal), e.g.
# 10048 for a listener that found its address in use.
ws_exit_code() {
  ws_wine sc query OrvikHelperService 2>/dev/null | tr -d '\r' | sed -nE 's/.*WIN32_EXIT_CODE *: *([0-9]+).*/\1/p'
}

# ws_error_log_has TEXT: whether a service error log in our prefix holds TEXT.
ws_error_log_has() {
  local f
  while IFS= read -r f; do
    [ -n "$f" ] && grep -qF -- "$1" "$f" && return 0
  done < <(ws_error_logs)
  return 1
}

# ws_hold_port PORT SECONDS: another program (a Linux one, as Wine shares the host's
# sockets) listens on 127.0.0.1:PORT, accepting nothing, for SECONDS at most, then ends
# by itself. A listener keeps every other socket from binding the port, even one that
# asks for address reuse; its own reuse only lets it past connections of an earlier
# run that linger in TIME-WAIT. Returns once it listens, with the holder's process id
# in ws_holder; fails when the port is taken (or not bound within 10 s).
ws_hold_port() {
  local ready bound=1
  ready=$(mktemp -u "${TMPDIR:-/tmp}/ws-hold.XXXXXX")
  python3 - "$1" "$2" "$ready" >/dev/null 2>&1 <<'PY' &
import os, socket, sys, time
port, seconds, ready = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port))
s.listen()
open(ready, "w").close()
time.sleep(seconds)
PY
  ws_holder=$!
  local i
  for ((i = 0; i < 40; i++)); do
    [ -e "$ready" ] && { bound=0; break; }
    kill -0 "$ws_holder" 2>/dev/null || break  # the bind failed
    sleep 0.25
  done
  rm -f "$ready"
  [ "$bound" -eq 0 ] || { ws_release_port; return 1; }
}

# ws_release_port: ends the holder that ws_hold_port started, if it still runs.
ws_release_port() {
  [ -n "${ws_holder:-}" ] || return 0
  kill "$ws_holder" 2>/dev/null
  wait "$ws_holder" 2>/dev/null
  ws_holder=
}

# What the end-to-end tests share: counted checks, and a run that boots a private
# prefix with helper.exe at C:\orvik\helper.exe and, however it ends, reports a failure
# and takes the prefix down.
ws_failures=0
ws_fail() { echo "FAIL: $*"; ws_failures=$((ws_failures + 1)); }
ws_check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else ws_fail "$what"; fi; }

# ws_e2e_begin WORK_DIR HELPER_EXE: the prefix in WORK_DIR/prefix; exits on failure.
ws_e2e_begin() {
  trap ws_e2e_end EXIT
  mkdir -p "$1"
  ws_started=$(date +%s)
  ws_prefix_up "$1/prefix" || { echo "FAIL: the private prefix did not come up"; exit 1; }
  echo "prefix booted in $(($(date +%s) - ws_started)) s"
  mkdir -p "$WINEPREFIX/drive_c/orvik"
  cp "$2" "$WINEPREFIX/drive_c/orvik/helper.exe"
}

# On failure the service's error log and SCM state are shown before the prefix goes.
ws_e2e_end() {
  ws_release_port
  [ "$ws_failures" -eq 0 ] || ws_failure_report
  ws_prefix_down
}

# ws_e2e_result: the closing line; succeeds when no check failed.
ws_e2e_result() {
  echo "took $(($(date +%s) - ws_started)) s, $ws_failures failure(s)"
  [ "$ws_failures" -eq 0 ]
}
