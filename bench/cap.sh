#!/bin/sh
# The connection cap under load: 10,000 busy keep-alive clients asking for /ping over
# HTTP/1.1, against hub_server's default cap (4,096 connections) and with the cap raised
# to 20,000. Prints requests/s, the server's CPU time per request and wrk's socket
# errors, and the median of the paired ratios; asserts nothing. Not run by CI.
#   bench/cap.sh [BUILD_DIR]     (default build/linux; needs tools/hub_server built)
# DURATION (seconds per run, default 10), CONNECTIONS (default 10000) and ROUNDS
# (default 3; medians are printed) set the load. Needs wrk, curl and python3.
# Everything listens on 127.0.0.1 only; every load run is bounded in time.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/linux}
hub="$build/tools/hub_server/hub_server"
[ -x "$hub" ] || { echo "hub_server not found in $build" >&2; exit 1; }
duration=${DURATION:-10}
connections=${CONNECTIONS:-10000}
rounds=${ROUNDS:-3}
key=00112233445566778899aabbccddeeff

. "$here/lib/run_support.sh"
if [ "$ncpu" -ge 4 ]; then client_threads=$((ncpu - 2 < 8 ? ncpu - 2 : 8)); else client_threads=2; fi
# The server and wrk each hold one descriptor per connection, and some more.
need=$((connections + 1024))
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt "$need" ]; then
  ulimit -n "$need" 2>/dev/null || { echo "need $need descriptors (ulimit -n), have $(ulimit -n)" >&2; exit 1; }
fi

# run_load PORT PID: one wrk run; prints "requests/s cpu-us-per-request errors".
run_load() {
  before=$(cpu_ticks "$2")
  $clients wrk -t"$client_threads" -c"$connections" -d"${duration}s" --timeout 5s \
    "http://127.0.0.1:$1/ping" > "$work/wrk.out" 2>&1 || true
  after=$(cpu_ticks "$2")
  awk -v a="$before" -v b="$after" -v t="$tick" '
    /requests in/ {n = $1}
    /Requests\/sec/ {rps = $2}
    /Socket errors/ {gsub(",", ""); e = $4 + $6 + $8 + $10}
    END {printf "%.0f %.2f %d\n", rps, (n > 0 ? (b - a) / t * 1e6 / n : 0), e}' "$work/wrk.out"
}

start() {  # start [HUB OPTIONS...]: a fresh server; sets port and hub_pid
  port=$(free_port)
  $servers "$hub" --port "$port" --key "$key" --threads 2 "$@" > "$work/hub-$port.log" 2>&1 &
  hub_pid=$!
  pids="$pids $hub_pid"
  wait_port "$port"
}

# Both servers at once, their runs alternating (the machine's load changes over a run),
# then medians and the median of the paired ratios.
start
capped_port=$port capped_pid=$hub_pid
start --max-connections 20000
open_port=$port open_pid=$hub_pid
c_rps="" c_cpu="" c_err="" o_rps="" o_cpu="" o_err="" ratios=""
for _ in $(seq "$rounds"); do
  set -- $(run_load "$capped_port" "$capped_pid")
  c_rps="$c_rps $1" c_cpu="$c_cpu $2" c_err="$c_err $3" c=$1
  set -- $(run_load "$open_port" "$open_pid")
  o_rps="$o_rps $1" o_cpu="$o_cpu $2" o_err="$o_err $3"
  ratios="$ratios $(awk -v a="$c" -v b="$1" 'BEGIN {if (b > 0) printf "%f", a / b}')"
done
echo "HTTP/1.1 GET /ping, wrk -t$client_threads -c$connections, ${duration}s, medians of $rounds interleaved runs, server on 2 cores"
echo "default cap (4,096): $(echo "$c_rps" | median) requests/s, $(echo "$c_cpu" | median) us server CPU per request," \
  "$(echo "$c_err" | median) wrk socket errors per run"
echo "cap raised to 20,000: $(echo "$o_rps" | median) requests/s, $(echo "$o_cpu" | median) us server CPU per request," \
  "$(echo "$o_err" | median) wrk socket errors per run"
echo "capped / uncapped requests/s, median of paired ratios: $(echo "$ratios" | median | awk '{printf "%.2f", $1}') (target >= 0.9)"
