#!/usr/bin/env bash
# What scripts/demo and the end-to-end test share: the wait for a free local port and
# the failure report, against ports held by sockets of this test (a listener, and an
# outgoing connection that holds the port as its local end, as on a busy machine).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source-path=SCRIPTDIR source=wine-service.sh
. "$root/scripts/lib/wine-service.sh"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }
contains() { grep -qF -- "$2" <<<"$1"; }

work=$(mktemp -d)
holders=()
cleanup() {
  local pid
  for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# hold KIND SECONDS NAME: a background socket holder; sets `port` and writes it to
# $work/NAME; ends by itself after SECONDS. KIND listen: a listener on the port; KIND outgoing: a
# connection whose local end is the port.
hold() {
  python3 - "$1" "$2" "$work/$3" >/dev/null <<'EOF' &
import socket, sys, time, os
kind, seconds, out = sys.argv[1], float(sys.argv[2]), sys.argv[3]
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen()
port = server.getsockname()[1]
if kind == "outgoing":
    client = socket.socket()
    client.bind(("127.0.0.1", 0))
    client.connect(("127.0.0.1", port))
    peer, _ = server.accept()
    server.close()  # only the connection is left; the port asked about is its local end
    port = client.getsockname()[1]
with open(out + ".tmp", "w") as f:
    f.write(str(port))
os.rename(out + ".tmp", out)
time.sleep(seconds)
EOF
  holders+=("$!")
  ws_poll 40 test -s "$work/$3" || { echo "FAIL: the holder $3 did not start"; exit 1; }
  port=$(cat "$work/$3")
}
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# The wait.
port=$(free_port)
check "a free port passes at once" ws_wait_port_free "$port" 5

hold listen 1 briefly
check "a listener holds its port" eval '[ -n "$(ws_port_users "$port")" ]'
started=$(date +%s)
check "a port held for 1 s passes once it is released" ws_wait_port_free "$port" 30
check "... well before the limit" [ $(($(date +%s) - started)) -lt 20 ]

hold outgoing 120 outgoing
said=$(ws_wait_port_free "$port" 2); status=$?
check "a port kept by an outgoing connection fails the wait" [ "$status" -ne 0 ]
check "... naming the port and the limit" contains "$said" "local port $port is still in use after 2 s"
check "... and what holds it" contains "$said" '("python3",pid='
check "... and the connection" contains "$said" "ESTAB"

# The holder that keeps a port from the service: a listener, so that nothing else can
# bind the port, and free again once it is released or its time is up.
port=$(free_port)
binds() {
  python3 -c 'import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, int(sys.argv[2]))
s.bind(("127.0.0.1", int(sys.argv[1])))' "$1" "${2:-0}" 2>/dev/null
}
check "ws_hold_port binds a free port" ws_hold_port "$port" 60
check "... so that no other socket can bind it" eval '! binds "$port"'
check "... not even one that asks for address reuse" eval '! binds "$port" 1'
ws_release_port
check "... until it is released" binds "$port"
ws_hold_port "$port" 1
holders+=("$ws_holder")
check "a holder ends by itself after its time" ws_poll 40 binds "$port"
hold listen 60 taken
check "a port that is taken cannot be held" eval '! ws_hold_port "$port" 60'
check "... and no holder is left" [ -z "$ws_holder" ]

# The failure report, with the prefix's error log and a recording stand-in for Wine.
ws_prefix="$work/prefix"
ws_port=$port
mkdir -p "$ws_prefix/drive_c/windows/temp"
log_line="[1700000000] service error: error binding to 127.0.0.1:45678: address in use"
printf '%s\n' "$log_line" >"$ws_prefix/drive_c/windows/temp/orvik_helper_error.log"
ws_wine() {
  echo "$*" >>"$work/wine-calls"
  printf 'SERVICE_NAME: OrvikHelperService\r\n        TYPE               : 10  WIN32_OWN_PROCESS\r\n'
  printf '        STATE              : 1  STOPPED\r\n        WIN32_EXIT_CODE    : 0  (0x0)\r\n\r\n'
}
report=$(ws_failure_report)
check "the report shows the error log's path" contains "$report" "drive_c/windows/temp/orvik_helper_error.log:"
check "... and its line" contains "$report" "  $log_line"
check "... the SCM state" contains "$report" "STATE              : 1  STOPPED"
check "... without carriage returns" eval '! grep -q $'"'"'\r'"'"' <<<"$report"'
check "... as sc query tells it" [ "$(cat "$work/wine-calls")" = "sc query OrvikHelperService" ]
check "... and what holds the port" contains "$report" '("python3",pid='
rm "$ws_prefix/drive_c/windows/temp/orvik_helper_error.log"
report=$(ws_failure_report)
check "without an error log the report says so" contains "$report" "(no orvik_helper_error.log in the prefix)"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
