# shellcheck shell=bash
# Sourced by scripts/demo and the service end-to-end test: one private Wine prefix,
# booted and settled before any service is installed, served by one wineserver for the
# whole run, and bounded waits on the service. Set ws_prefix with ws_prefix_up first.

ws_url=http://127.0.0.1:45678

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
