#!/bin/sh
# What an HTTP/2 connection costs resident, against nginx and h2o: held silent, after
# the preface only, idle after one stream, and stalled on a zero window (one stream,
# and 100). A fresh server process for each figure (a reused one would hide growth).
# Then HTTP/2 /ping speed (h2load). Prints figures; asserts nothing.
#   bench/h2_memory.sh [BUILD_DIR [OTHER_HUB_SERVER]]   (default build/linux)
# OTHER_HUB_SERVER, a second hub_server binary (an older build, say), is measured
# beside the first in the same rounds. CONNS (default 1000) connections per figure,
# ROUNDS (default 3; medians), DURATION (seconds per h2load run, default 5).
# Needs python3, h2load and nginx; h2o where installed. Loopback only; bounded runs.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/linux}
hub="$build/tools/hub_server/hub_server"
[ -x "$hub" ] || { echo "hub_server not found in $build" >&2; exit 1; }
other=${2:-}
[ -z "$other" ] || [ -x "$other" ] || { echo "$other is not a program" >&2; exit 1; }
conns=${CONNS:-1000}
rounds=${ROUNDS:-3}
duration=${DURATION:-5}
key=00112233445566778899aabbccddeeff
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

. "$here/lib/run_support.sh"

# wait_port's HTTP/1.1 request is one that nginx's HTTP/2-only listener does not answer.
# A figure runs in a subshell, whose exit runs no cleanup: the server goes here.
wait_h2() {
  for _ in $(seq 50); do
    curl -s -o /dev/null --http2-prior-knowledge "http://127.0.0.1:$1/ping" && return 0
    sleep 0.1
  done
  echo "server on port $1 did not come up" >&2
  stop_server
  exit 1
}

have_h2o=""
command -v h2o > /dev/null 2>&1 && have_h2o=yes

# start_server NAME PORT: in the background; sets server_pids (every process whose
# memory counts) and adds them to $pids for the cleanup.
start_server() {
  name=$1 port=$2
  case "$name" in
    hub | other)
      program=$hub
      [ "$name" = other ] && program=$other
      # A write limit well beyond a figure's run: a stalled connection is measured, not cut.
      $servers "$program" --port "$port" --key "$key" --threads 2 --max-connections 20000 \
        > "$work/$name.log" 2>&1 &
      server_pids=$!
      ;;
    nginx)
      nginx_conf "$work/nginx" "  server {
    listen 127.0.0.1:$port http2;
    location / { default_type text/plain; return 200 \"$(printf '%064d' 0)\"; }
  }"
      $servers nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' > /dev/null 2>&1 &
      server_pids=$!
      ;;
    h2o)
      mkdir -p "$work/h2o/docs"
      printf '%064d' 0 > "$work/h2o/docs/ping"
      cat > "$work/h2o/h2o.conf" <<CONF
listen:
  host: 127.0.0.1
  port: $port
num-threads: 2
max-connections: 20000
http2-idle-timeout: 600
error-log: $work/h2o/error.log
hosts:
  default:
    paths:
      /:
        file.dir: $work/h2o/docs
CONF
      $servers h2o -c "$work/h2o/h2o.conf" > /dev/null 2>&1 &
      server_pids=$!
      ;;
  esac
  pids="$pids $server_pids"
  wait_h2 "$port"
  if [ "$name" = nginx ]; then
    server_pids="$server_pids $(ps -o pid= --ppid "$server_pids" | tr -s ' \n' ' ')"
  fi
}

stop_server() {
  for p in $server_pids; do kill "$p" 2>/dev/null || true; done
  for p in $server_pids; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  done
}

servers_list="hub"
[ -n "$other" ] && servers_list="$servers_list other"
servers_list="$servers_list nginx"
[ -n "$have_h2o" ] && servers_list="$servers_list h2o"
modes="silent preface one-stream zero-window zero-100"

# figure NAME MODE: bytes per connection (and a note when some were closed meanwhile).
figure() {
  port=$(free_port)
  start_server "$1" "$port"
  # Settled: the first /ping's allocations (wait_h2's) are not counted against the connections.
  n=$conns
  [ "$2" = zero-100 ] && n=$((conns / 10))
  set -- $($clients /usr/bin/python3 "$here/h2_memory.py" "$port" "$n" "$2" $server_pids)
  stop_server
  awk -v a="$1" -v b="$2" -v n="$n" -v open="$3" \
    'BEGIN {printf "%.0f", (b - a) * 1024 / n; if (open < n) printf "(%d-closed)", n - open}'
}

for mode in $modes; do eval "fig_$(echo "$mode" | tr - _)=''"; done
for _ in $(seq "$rounds"); do
  for mode in $modes; do
    var=fig_$(echo "$mode" | tr - _)
    row=""
    for s in $servers_list; do row="$row $s=$(figure "$s" "$mode")"; done
    eval "$var=\"\$$var;$row\""
  done
done

# median_of VAR SERVER: the median of that server's figures in rounds ';'-separated.
median_of() {
  eval "echo \"\$$1\"" | tr ';' '\n' | tr ' ' '\n' | awk -F= -v s="$2" '$1 == s {sub(/\(.*/, "", $2); print $2}' |
    tr '\n' ' ' | median
}
echo "Resident bytes per HTTP/2 connection, medians of $rounds rounds, a fresh server each ($conns connections;" \
  "zero-100: $((conns / 10)))"
for mode in $modes; do
  var=fig_$(echo "$mode" | tr - _)
  line="  $mode:"
  for s in $servers_list; do line="$line $s $(median_of "$var" "$s")"; done
  echo "$line"
  eval "echo \"    rounds:\$$var\"" | tr ';' ' '
done

# HTTP/2 /ping speed, interleaved rounds, each server fresh for its run.
h2load_rps() { awk '/^finished in/ {gsub(",","",$4); print $4+0}'; }
speed=""
for _ in $(seq "$rounds"); do
  for s in $servers_list; do
    port=$(free_port)
    start_server "$s" "$port"
    speed="$speed $s=$($clients h2load -c16 -m10 -t4 -D "$duration" "http://127.0.0.1:$port/ping" 2>/dev/null |
      h2load_rps)"
    stop_server
  done
done
line="HTTP/2 h2load -c16 -m10 ${duration}s GET /ping, requests/s, median:"
for s in $servers_list; do line="$line $s $(median_of speed "$s")"; done
echo "$line"
echo "    rounds:$speed"
