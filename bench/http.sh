#!/bin/sh
# The control API's HTTP speed against nginx, on the same two cores, the memory that
# idle connections cost, and the heap allocations per request. Prints figures and
# ratios; asserts nothing.
#   bench/http.sh [BUILD_DIR]     (default build/linux; needs tools/hub_server built)
# DURATION (seconds per run, default 5) and ROUNDS (paired rounds, default 3; medians
# are printed) set the length. Needs wrk, h2load, nginx, python3, strace and a C compiler.
# Everything listens on 127.0.0.1 only; every load run is bounded in time or count.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/linux}
hub="$build/tools/hub_server/hub_server"
[ -x "$hub" ] || { echo "hub_server not found in $build" >&2; exit 1; }
duration=${DURATION:-5}
rounds=${ROUNDS:-3}
key=00112233445566778899aabbccddeeff

# 10,000 connections need as many descriptors in the server and in the client.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

. "$here/lib/run_support.sh"

# "Requests/sec" from wrk.
wrk_rps() { awk '/Requests\/sec/ {printf "%.0f\n", $2}'; }
h2load_rps() { awk '/^finished in/ {gsub(",","",$4); print $4+0}'; }

run_wrk() { $clients wrk -t4 -c64 -d"${duration}s" "$@" | wrk_rps; }
run_h2load() { $clients h2load -c16 -m10 -t4 -D "$duration" "$1" 2>/dev/null | h2load_rps; }

signature() {  # signature TIMESTAMP: of a request with an empty body
  /usr/bin/python3 -c "import hmac,hashlib,sys; print(hmac.new(bytes.fromhex(sys.argv[1]), (sys.argv[2]+':').encode(), hashlib.sha256).hexdigest())" "$key" "$1"
}

# Fills the output log's 100 lines (about 3.5 KB): each stale request logs two.
fill_log() {
  /usr/bin/python3 - "$1" <<'PY'
import http.client, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=10)
for i in range(50):
    c.request("GET", "/logs", headers={"X-Timestamp": str(1000000000 + i), "X-Signature": "0" * 64})
    c.getresponse().read()
PY
}

start_hub() {  # start_hub PORT [EXTRA ARGS...]: in the background, sets hub_pid
  port=$1
  shift
  $servers $hub_env "$hub" --port "$port" --key "$key" --threads 2 "$@" > "$work/hub-$port.log" 2>&1 &
  hub_pid=$!
  pids="$pids $hub_pid"
  wait_port "$port"
}

hub_env=""
hub_port=$(free_port)
start_hub "$hub_port"
speed_pid=$hub_pid
fill_log "$hub_port"

# The size of the signed /logs answer with the full log, for nginx's body of that size.
ts=$(date +%s)
logs_bytes=$(curl -s -o /dev/null -w '%{size_download}' -H "X-Timestamp: $ts" -H "X-Signature: $(signature "$ts")" \
  "http://127.0.0.1:$hub_port/logs")

# nginx, two workers, a 64-byte answer; /logs answers a body as long as hub_server's
# full log, to tell the cost of the larger answer itself (the kernel's, mostly) from
# the hub's own.
nginx_port=$(free_port)
nginx_h2_port=$(free_port)
body=$(printf '%064d' 0)
logs_body=$(head -c "$logs_bytes" /dev/zero | tr '\0' x)
nginx_conf "$work/nginx" "  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type text/plain; return 200 \"$body\"; }
    location = /logs { default_type text/plain; return 200 \"$logs_body\"; }
  }
  server {
    listen 127.0.0.1:$nginx_h2_port http2;
    location / { default_type text/plain; return 200 \"$body\"; }
  }"
$servers nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' > /dev/null 2>&1 &
nginx_pid=$!
pids="$pids $nginx_pid"
wait_port "$nginx_port"
nginx_workers=$(ps -o pid= --ppid "$nginx_pid" | tr -s ' \n' ' ')

# Paired rounds, alternating the servers, medians.
ng1="" hb1="" ng2="" hb2="" pings="" logs="" nglogs=""
for _ in $(seq "$rounds"); do
  ng1="$ng1 $(run_wrk "http://127.0.0.1:$nginx_port/ping")"
  hb1="$hb1 $(run_wrk "http://127.0.0.1:$hub_port/ping")"
  ng2="$ng2 $(run_h2load "http://127.0.0.1:$nginx_h2_port/ping")"
  hb2="$hb2 $(run_h2load "http://127.0.0.1:$hub_port/ping")"
  pings="$pings $(run_wrk "http://127.0.0.1:$hub_port/ping")"
  # Time stamp set ahead so that the run stays within the 5-second window.
  ts=$(( $(date +%s) + 2 ))
  logs="$logs $($clients wrk -t4 -c64 -d4s -H "X-Timestamp: $ts" -H "X-Signature: $(signature "$ts")" \
    "http://127.0.0.1:$hub_port/logs" | wrk_rps)"
  # The same request, signed headers included.
  nglogs="$nglogs $($clients wrk -t4 -c64 -d4s -H "X-Timestamp: $ts" -H "X-Signature: $(signature "$ts")" \
    "http://127.0.0.1:$nginx_port/logs" | wrk_rps)"
done
nginx_rps=$(echo "$ng1" | median); hub_rps=$(echo "$hb1" | median)
nginx_h2=$(echo "$ng2" | median); hub_h2=$(echo "$hb2" | median)
ping_rps=$(echo "$pings" | median); logs_rps=$(echo "$logs" | median)
nginx_logs=$(echo "$nglogs" | median)
echo "Medians of $rounds paired rounds, servers on 2 cores"
echo "HTTP/1.1, wrk -c64, ${duration}s, GET /ping (requests/s): nginx $nginx_rps, hub_server $hub_rps"
echo "HTTP/2, h2load -c16 -m10, ${duration}s, GET /ping (requests/s): nginx $nginx_h2, hub_server $hub_h2"

# System calls per HTTP/1.1 /ping request on kept-alive connections, counted by strace
# over a short run (strace slows the servers down: a count, not a speed).
syscalls_per_request() {  # syscalls_per_request PORT PID...
  port=$1
  shift
  attach=""
  for p in "$@"; do attach="$attach -p $p"; done
  strace -f -c -U calls,name -o "$work/strace.out" $attach 2>/dev/null &
  strace_pid=$!
  sleep 1  # attached to every thread
  n=$($clients wrk -t4 -c64 -d2s "http://127.0.0.1:$port/ping" | awk '/requests in/ {print $1}')
  kill -INT "$strace_pid"
  wait "$strace_pid" || true
  awk -v n="$n" '$2 == "total" {printf "%.2f", $1 / n}' "$work/strace.out"
}
nginx_calls=$(syscalls_per_request "$nginx_port" $nginx_workers)
hub_calls=$(syscalls_per_request "$hub_port" "$speed_pid")
echo "HTTP/1.1, wrk -c64, GET /ping, system calls per request (strace): nginx $nginx_calls, hub_server $hub_calls"

ts=$(date +%s)
status=$(curl -s -o "$work/logs.txt" -w '%{http_code}' -H "X-Timestamp: $ts" -H "X-Signature: $(signature "$ts")" \
  "http://127.0.0.1:$hub_port/logs")
echo "HTTP/1.1, wrk -c64, 4s, hub_server: GET /ping $ping_rps, signed GET /logs $logs_rps" \
  "(answers $status, $(wc -l < "$work/logs.txt" | awk '{print $1 + 1}') lines, $(wc -c < "$work/logs.txt") bytes)"
echo "HTTP/1.1, wrk -c64, 4s, nginx: GET /logs, a $logs_bytes-byte body, $nginx_logs (GET /ping, 64 bytes: $nginx_rps)"

# User CPU time per request on one HTTP/2 stream, from /proc (all threads of the
# server's processes).
utime_ticks() { for p in "$@"; do awk '{print $14}' "/proc/$p/stat"; done | awk '{s += $1} END {print s}'; }
tick=$(getconf CLK_TCK)
one_stream=${ONE_STREAM:-100000}
cpu_per_request() {  # cpu_per_request URL PID...: microseconds
  url=$1
  shift
  before=$(utime_ticks "$@")
  $clients h2load -c1 -m1 -n "$one_stream" "$url" > /dev/null 2>&1
  after=$(utime_ticks "$@")
  awk -v a="$before" -v b="$after" -v t="$tick" -v n="$one_stream" 'BEGIN {printf "%.2f\n", (b - a) / t * 1e6 / n}'
}
cpu_ng="" cpu_hb=""
for _ in $(seq "$rounds"); do
  cpu_ng="$cpu_ng $(cpu_per_request "http://127.0.0.1:$nginx_h2_port/ping" $nginx_workers)"
  cpu_hb="$cpu_hb $(cpu_per_request "http://127.0.0.1:$hub_port/ping" "$speed_pid")"
done
cpu_ng=$(echo "$cpu_ng" | median); cpu_hb=$(echo "$cpu_hb" | median)
echo "HTTP/2, one stream, $one_stream GET /ping, user CPU per request (us): nginx $cpu_ng, hub_server $cpu_hb"
kill "$speed_pid" 2>/dev/null || true

# Idle connections: each makes one request and stays open. Resident memory of the
# server's processes before, with 1,000 and with 10,000 open, and 5 s after the
# 10,000 close.
idle_rss() {  # idle_rss PORT PID...: "base with1000 after1000 with10000 after10000" in KiB
  /usr/bin/python3 - "$@" <<'PY'
import socket, sys, time
port, pids = int(sys.argv[1]), sys.argv[2:]
def rss():
    return sum(int(l.split()[1]) for p in pids for l in open(f"/proc/{p}/status") if l.startswith("VmRSS"))
def hold(n):
    conns = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(b"GET /ping HTTP/1.1\r\nHost: x\r\n\r\n")
        got = b""
        while b"\r\n\r\n" not in got:
            chunk = s.recv(4096)
            if not chunk:
                break
            got += chunk
        conns.append(s)
    time.sleep(1)
    with_open = rss()
    for s in conns:
        s.close()
    time.sleep(5)
    return with_open, rss()
figures = [rss()]
for n in (1000, 10000):
    figures += hold(n)
print(*figures)
PY
}
set -- $(idle_rss "$nginx_port" $nginx_workers); ng_base=$1; ng_1k=$2; ng_10k=$4; ng_after=$5
idle_port=$(free_port)
start_hub "$idle_port" --max-connections 20000
set -- $(idle_rss "$idle_port" "$hub_pid"); hb_base=$1; hb_1k=$2; hb_10k=$4; hb_after=$5
kill "$hub_pid" 2>/dev/null || true
per_conn() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN {printf "%.2f", (b - a) * 1024 / n / 1000}'; }
echo "Idle keep-alive connections, resident KB per connection at 1,000 / 10,000:" \
  "nginx $(per_conn "$ng_base" "$ng_1k" 1000) / $(per_conn "$ng_base" "$ng_10k" 10000)," \
  "hub_server $(per_conn "$hb_base" "$hb_1k" 1000) / $(per_conn "$hb_base" "$hb_10k" 10000)"
echo "Resident memory, idle -> 10,000 open -> 5 s after they close (KiB):" \
  "nginx $ng_base -> $ng_10k -> $ng_after, hub_server $hb_base -> $hb_10k -> $hb_after"

# Heap allocations per request, counted by a preloaded allocator wrapper.
cc -O2 -shared -fPIC -o "$work/alloc_counter.so" "$here/lib/alloc_counter.c"
count_port=$(free_port)
counts="$work/counts"
hub_env="env ALLOC_COUNTER_FILE=$counts LD_PRELOAD=$work/alloc_counter.so"
start_hub "$count_port"
fill_log "$count_port"
allocations_now() {
  rm -f "$counts"
  kill -USR1 "$hub_pid"
  for _ in $(seq 100); do [ -s "$counts" ] && break; sleep 0.05; done
  awk '{print $1}' "$counts"
}
count_n=${COUNT_REQUESTS:-50000}
h2load_plain() { $clients h2load "$@"; }
# Signed afresh at each run: a run that outlasted its time stamp's window would count
# the refusals' allocations (their log lines) instead.
h2load_signed() {
  ts=$(( $(date +%s) + 2 ))
  $clients h2load -H "X-Timestamp: $ts" -H "X-Signature: $(signature "$ts")" "$@"
}
allocations_per_request() {  # allocations_per_request h2load_plain|h2load_signed ARGS...
  load=$1
  shift
  $load -n 1000 -c 4 "$@" > /dev/null 2>&1  # warm-up: caches and pools
  before=$(allocations_now)
  $load -n "$count_n" -c 4 "$@" > "$work/h2load.out" 2>&1
  after=$(allocations_now)
  done_n=$(awk '/^requests:/ {print $8}' "$work/h2load.out")
  # "status codes: N 2xx, N 3xx, N 4xx, N 5xx"
  other=$(awk '/^status codes:/ {print $5 + $7 + $9}' "$work/h2load.out")
  awk -v a="$before" -v b="$after" -v n="$done_n" 'BEGIN {printf "%.2f", (b - a) / n}'
  [ "${other:-0}" = 0 ] || printf ' (%s answers not 2xx)' "$other"
}
h1_allocs=$(allocations_per_request h2load_plain --h1 "http://127.0.0.1:$count_port/ping")
h2_allocs=$(allocations_per_request h2load_plain -m 10 "http://127.0.0.1:$count_port/ping")
logs_allocs=$(allocations_per_request h2load_signed --h1 "http://127.0.0.1:$count_port/logs")
echo "Heap allocations per request ($count_n requests on 4 connections): HTTP/1.1 /ping $h1_allocs," \
  "HTTP/2 /ping $h2_allocs, signed HTTP/1.1 /logs (full log) $logs_allocs"

echo "Ratios"
awk -v a="$hub_rps" -v b="$nginx_rps" 'BEGIN {printf "  HTTP/1.1 /ping requests/s, hub_server / nginx:  %.2f (target >= 1.05)\n", a/b}'
awk -v a="$logs_rps" -v b="$ping_rps" 'BEGIN {printf "  signed /logs (full log) / /ping requests/s:     %.2f (target >= 0.90)\n", a/b}'
awk -v a="$nginx_logs" -v b="$nginx_rps" 'BEGIN {printf "  the same body sizes on nginx, /logs / /ping:   %.2f\n", a/b}'
awk -v a="$hub_h2" -v b="$nginx_h2" 'BEGIN {printf "  HTTP/2 /ping requests/s, hub_server / nginx:    %.2f\n", a/b}'
awk -v a="$cpu_hb" -v b="$cpu_ng" 'BEGIN {printf "  HTTP/2 one stream, user CPU hub_server / nginx: %.2f (target <= 1.00)\n", a/b}'
awk -v a="$hb_base" -v b="$hb_1k" -v c="$ng_base" -v d="$ng_1k" \
  'BEGIN {printf "  idle connection (1,000), resident KB: %.2f, nginx %.2f (target <= 1)\n", (b-a)*1.024/1000, (d-c)*1.024/1000}'
awk -v a="$hb_base" -v b="$hb_after" \
  'BEGIN {printf "  resident 5 s after 10,000 close, above idle: %+.1f MB (target within 5)\n", (b-a)*1.024/1000}'
echo "  heap allocations per request, H1 /ping, H2 /ping, signed /logs: $h1_allocs, $h2_allocs, $logs_allocs (targets 1, 4, 2)"
