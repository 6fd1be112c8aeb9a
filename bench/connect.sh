#!/bin/sh
# The cost of a connection against nginx and h2o, all three answering the same 64-byte
# /ping on the same two cores, in one run of interleaved rounds: "Connection: close"
# requests/s and server CPU per connection, system calls per connection, the time of a
# burst of 1,000 connects, resident bytes per idle HTTP/1.1 connection (never spoke /
# after a request), and the keep-alive HTTP/1.1 and HTTP/2 /ping figures beside them;
# then bench/cap.sh for capped and uncapped throughput at 10,000 clients. Prints
# medians and the medians of paired ratios; asserts nothing. Not run by CI.
#   bench/connect.sh [BUILD_DIR]     (default build/linux; needs tools/hub_server built)
# DURATION (seconds per load run, default 3), ROUNDS (default 5), CALLS (connections
# traced by strace, default 2000), IDLE (connections held, default 1000) and CAP=0
# (skips bench/cap.sh). Needs wrk, h2load, nginx, h2o, strace and python3.
# Everything listens on 127.0.0.1 only; every load run is bounded in time or count.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/linux}
hub="$build/tools/hub_server/hub_server"
[ -x "$hub" ] || { echo "hub_server not found in $build" >&2; exit 1; }
duration=${DURATION:-3}
rounds=${ROUNDS:-5}
calls=${CALLS:-2000}
idle_n=${IDLE:-1000}
key=00112233445566778899aabbccddeeff
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

. "$here/lib/run_support.sh"
clients_py="$clients /usr/bin/python3 $here/lib/connection_clients.py"
mkdir -p "$work/root"
printf '%064d' 0 > "$work/root/ping"

# start_SERVER PORT: in the background; sets server_pids (every process that serves)
# server_main (the one to stop) and server_h1 (the HTTP/1.1 port: nginx needs one of
# its own for HTTP/2 by prior knowledge).
start_hub() {
  $servers "$hub" --port "$1" --key "$key" --threads 2 --max-connections 20000 > "$work/hub-$1.log" 2>&1 &
  server_pids=$! server_main=$! server_h1=$1
  pids="$pids $!"
  wait_port "$1"
}
start_nginx() {
  server_h1=$(free_port)
  nginx_conf "$work/nginx-$1" "  server {
    listen 127.0.0.1:$1 http2;
    location / { default_type text/plain; return 200 \"$(cat "$work/root/ping")\"; }
  }
  server {
    listen 127.0.0.1:$server_h1;
    location / { default_type text/plain; return 200 \"$(cat "$work/root/ping")\"; }
  }"
  $servers nginx -p "$work/nginx-$1" -c "$work/nginx-$1/nginx.conf" -g 'daemon off;' > /dev/null 2>&1 &
  pids="$pids $!"
  wait_port "$server_h1"
  server_main=$!
  server_pids=$(ps -o pid= --ppid "$!" | tr -s ' \n' ' ')
}
start_h2o() {
  cat > "$work/h2o-$1.conf" <<CONF
user: $(id -un)
listen:
  host: 127.0.0.1
  port: $1
num-threads: 2
max-connections: 20000
http1-request-timeout: 600
http2-idle-timeout: 600
error-log: $work/h2o-$1.log
hosts:
  default:
    paths:
      /ping:
        file.file: $work/root/ping
CONF
  $servers h2o -c "$work/h2o-$1.conf" > /dev/null 2>&1 &
  server_pids=$! server_main=$! server_h1=$1
  pids="$pids $!"
  wait_port "$1"
}

stop() { for p in $1; do kill "$p" 2>/dev/null || true; done; }

# wrk_run PORT PIDS [wrk args]: "requests/s server-cpu-us-per-request"
wrk_run() {
  port=$1 ps=$2
  shift 2
  before=$(cpu_ticks $ps)
  $clients wrk -t4 -c64 -d"${duration}s" "$@" "http://127.0.0.1:$port/ping" > "$work/wrk.out" 2>&1 || true
  after=$(cpu_ticks $ps)
  awk -v a="$before" -v b="$after" -v t="$tick" '/requests in/ {n = $1} /Requests\/sec/ {r = $2}
    END {printf "%.0f %.2f\n", r, (n > 0 ? (b - a) / t * 1e6 / n : 0)}' "$work/wrk.out"
}
h2_run() {
  $clients h2load -c16 -m10 -t4 -D "$duration" "http://127.0.0.1:$1/ping" 2>/dev/null |
    awk '/^finished in/ {gsub(",", "", $4); print $4 + 0}'
}
burst_run() { $clients_py burst "$1" 1000; }

# BEFORE=BUILD_DIR: that build's hub_server joins the rounds as "before", for figures
# of a change taken in the same run.
start_before() {
  $servers "$BEFORE/tools/hub_server/hub_server" --port "$1" --key "$key" --threads 2 --max-connections 20000 \
    > "$work/before-$1.log" 2>&1 &
  server_pids=$! server_main=$! server_h1=$1
  pids="$pids $!"
  wait_port "$1"
}
names="hub nginx h2o${BEFORE:+ before}"
for s in $names; do
  port=$(free_port)
  start_$s "$port"
  eval "port_$s=$port pids_$s=\"$server_pids\" main_$s=$server_main h1_$s=$server_h1"
  eval "close_$s='' closecpu_$s='' ka_$s='' kacpu_$s='' h2_$s='' burst_$s=''"
done

# Each round takes every figure of every server in turn, a different server first
# each round.
append() { eval "$1_$2=\"\$$1_$2 $3\""; }
order="$names"
for _ in $(seq "$rounds"); do
  for s in $order; do
    eval "p=\$port_$s ps=\$pids_$s h1=\$h1_$s"
    set -- $(wrk_run "$h1" "$ps" -H "Connection: close"); append close "$s" "$1"; append closecpu "$s" "$2"
    set -- $(wrk_run "$h1" "$ps"); append ka "$s" "$1"; append kacpu "$s" "$2"
    append h2 "$s" "$(h2_run "$p")"
    sleep 1  # the TIME-WAITs of the closed connections, then a burst from nothing
    append burst "$s" "$(burst_run "$h1")"
  done
  order="$(echo "$order" | awk '{for (i = 2; i <= NF; i++) printf "%s ", $i; print $1}')"
done

# System calls per connection, strace attached to every thread over CALLS sequential
# connections (strace slows the servers: a count, not a speed).
syscalls_run() {  # PORT PIDS
  attach=""
  for p in $2; do attach="$attach -p $p"; done
  strace -f -c -U calls,name -o "$work/strace.out" $attach 2>/dev/null &
  strace_pid=$!
  sleep 1
  $clients_py sequential "$1" "$calls"
  sleep 0.5
  kill -INT "$strace_pid"
  wait "$strace_pid" || true
  awk -v n="$calls" '$2 == "total" {printf "%.1f", $1 / n}' "$work/strace.out"
}
for s in $names; do
  eval "h1=\$h1_$s ps=\$pids_$s"
  eval "calls_$s=$(syscalls_run "$h1" "$ps")"
  cp "$work/strace.out" "$work/strace-$s.out"
done
if [ -n "${STRACE_OUT:-}" ]; then cat "$work/strace-hub.out" > "$STRACE_OUT"; fi
for s in $names; do eval "stop \$main_$s"; done

# Resident bytes per idle connection, a fresh server for each figure: a reused one
# would hide what the first connections made it keep.
for kind in silent spoke; do
  for s in $names; do
    port=$(free_port)
    start_$s "$port"
    eval "idle_${kind}_$s=$($clients_py idle "$server_h1" "$idle_n" "$kind" $server_pids)"
    stop "$server_main"
  done
done

med() { eval "echo \"\$$1_$2\"" | median; }
# ratios A B LIST: the median over the rounds of A's figure over B's in the same round.
ratio() {
  eval "a=\"\$$1_$2\" b=\"\$$1_$3\""
  echo "$a|$b" | awk -F'|' '{n = split($1, x, " "); split($2, y, " ");
    for (i = 1; i <= n; i++) if (y[i] + 0 > 0) printf "%f ", x[i] / y[i]; print ""}' | median |
    awk '{printf "%.2f", $1}'
}
echo "Servers on 2 pinned cores, clients on the others; $rounds interleaved rounds of ${duration}s; medians (ratios: medians of paired ratios)"
line() {  # LABEL FIGURE UNIT
  printf '%-52s hub %s, nginx %s, h2o %s %s; hub/nginx %s, hub/h2o %s\n' "$1" "$(med "$2" hub)" "$(med "$2" nginx)" \
    "$(med "$2" h2o)" "$3" "$(ratio "$2" hub nginx)" "$(ratio "$2" hub h2o)"
}
line "HTTP/1.1 Connection: close, wrk -c64 (requests/s):" close ""
line "  server CPU per connection (us):" closecpu ""
line "HTTP/1.1 keep-alive, wrk -c64 (requests/s):" ka ""
line "  server CPU per request (us):" kacpu ""
line "HTTP/2, h2load -c16 -m10 (requests/s):" h2 ""
line "Burst of 1,000 connects to 1,000 answers (s):" burst ""
echo "System calls per Connection: close connection (strace -c -f, $calls): hub $calls_hub, nginx $calls_nginx, h2o $calls_h2o"
echo "Resident bytes per idle HTTP/1.1 connection ($idle_n held), never spoke: hub $idle_silent_hub," \
  "nginx $idle_silent_nginx, h2o $idle_silent_h2o; after a request: hub $idle_spoke_hub," \
  "nginx $idle_spoke_nginx, h2o $idle_spoke_h2o"
if [ -n "${BEFORE:-}" ]; then
  for f in close closecpu ka kacpu h2 burst; do
    printf '  before (%s): %s %s, hub/before %s\n' "$BEFORE" "$f" "$(med "$f" before)" "$(ratio "$f" hub before)"
  done
  echo "  before: $calls_before system calls per connection; idle bytes never spoke $idle_silent_before," \
    "after a request $idle_spoke_before"
fi
echo "Targets: close requests/s hub/nginx >= 1.0; <= 10 system calls; burst within 1.5x nginx's; never spoke <= 1024 bytes"
sed -n '/calls.*syscall/,$p' "$work/strace-hub.out" | head -30 | sed 's/^/  hub: /'

if [ "${CAP:-1}" != 0 ]; then "$here/cap.sh" "$build"; fi
