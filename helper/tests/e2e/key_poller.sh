# shellcheck shell=bash
# Sourced by the end-to-end tests that look for the key as another local user would:
# key_poller.py run as nobody over the host's /proc, which shows every process, those
# of a systemd bed and Wine's (with their Windows command lines) too.
#
#   poller_start KEYFILE OUT   starts it with the key in KEYFILE; succeeds once it has
#                              scanned every process once (within 10 s)
#   poller_control KEYFILE     a process that carries the key in its arguments for 2 s,
#                              marked as the control, which the poller must find
#                              (poller_control_pid)
#   poller_stop                ends it and prints how many scans it made
#   poller_found_only_control  it found the key in the control's arguments and nowhere
#                              else, and read no other user's environment

poller_pid='' poller_out='' poller_control_pid=''
_poller_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

poller_start() {
  poller_out=$2
  # A copy the user nobody may read, wherever the tree lies.
  install -m 0644 "$_poller_here/key_poller.py" "$poller_out.py" || return 1
  setpriv --reuid=65534 --regid=65534 --clear-groups --no-new-privs /usr/bin/python3 "$poller_out.py" \
    <"$1" >"$poller_out" 2>&1 &
  poller_pid=$!
  local i
  for ((i = 0; i < 100; i++)); do
    grep -qx ready "$poller_out" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

poller_control() {
  /usr/bin/python3 -c "import time; time.sleep(2)" "$(cat "$1")" orvik-control &
  poller_control_pid=$!
}

poller_stop() {
  [ -n "$poller_pid" ] || return 0
  [ -z "$poller_control_pid" ] || wait "$poller_control_pid"
  kill -TERM "$poller_pid" 2>/dev/null
  wait "$poller_pid" 2>/dev/null
  poller_pid=''
  echo "  (another user scanned every process $(sed -n 's/^scans //p' "$poller_out") times)"
}

poller_found_only_control() {
  grep -qx "found cmdline $poller_control_pid python3 control" "$poller_out" && ! grep -q ' leak$' "$poller_out" &&
    grep -qx "environ-readable 0" "$poller_out" && return 0
  sed 's/^/  poller: /' "$poller_out"
  return 1
}
