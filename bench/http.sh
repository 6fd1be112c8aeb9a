#!/bin/sh
# The control API's HTTP speed against nginx, on the same two cores, and the memory
# that idle connections cost. Prints figures and ratios; asserts nothing.
#   bench/http.sh [BUILD_DIR]     (default build/linux; needs tools/hub_server built)
# Needs wrk, h2load, nginx and python3. Everything listens on 127.0.0.1 only.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/linux}
hub="$build/tools/hub_server/hub_server"
[ -x "$hub" ] || { echo "hub_server not found in $build" >&2; exit 1; }
duration=${DURATION:-5}
key=00112233445566778899aabbccddeeff

ncpu=$(nproc)
if [ "$ncpu" -ge 4 ]; then
  servers="taskset -c 0,1"
  clients="taskset -c 2-$((ncpu - 1))"
else
  servers=""
  clients=""
fi

work=$(mktemp -d)
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_port() {
  for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$1/ping" && return 0
    sleep 0.1
  done
  echo "server on port $1 did not come up" >&2
  exit 1
}

# "Requests/sec" and the 99th percentile in milliseconds from wrk --latency.
wrk_figures() {
  awk '/Requests\/sec/ {rps=$2}
       $1=="99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; p99=v}
       END {printf "%.0f %.3f\n", rps, p99}'
}

h2load_rps() { awk '/^finished in/ {gsub(",","",$4); print $4+0}'; }

run_wrk() { $clients wrk -t4 -c64 -d"${duration}s" --latency "$@" | wrk_figures; }
run_h2load() { $clients h2load -c16 -m10 -t4 -D "$duration" "$1" 2>/dev/null | h2load_rps; }

# Our server.
hub_port=$(free_port)
$servers "$hub" --port "$hub_port" --key "$key" --threads 2 > "$work/hub.log" 2>&1 &
hub_pid=$!
pids="$pids $hub_pid"
wait_port "$hub_port"

# nginx, two workers, a 64-byte answer.
nginx_port=$(free_port)
nginx_h2_port=$(free_port)
mkdir -p "$work/nginx/logs"
body=$(printf '%064d' 0)
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 2;
error_log $work/nginx/logs/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  # nginx ends a connection after 1,000 requests by default; h2load does not reconnect.
  keepalive_requests 1000000000;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type text/plain; return 200 "$body"; }
  }
  server {
    listen 127.0.0.1:$nginx_h2_port http2;
    location / { default_type text/plain; return 200 "$body"; }
  }
}
CONF
$servers nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' > /dev/null 2>&1 &
pids="$pids $!"
wait_port "$nginx_port"

echo "HTTP/1.1, wrk -c64, ${duration}s, GET /ping (requests/s, p99 ms)"
set -- $(run_wrk "http://127.0.0.1:$nginx_port/ping"); nginx_rps=$1; nginx_p99=$2
echo "  nginx       $nginx_rps  $nginx_p99"
set -- $(run_wrk "http://127.0.0.1:$hub_port/ping"); hub_rps=$1; hub_p99=$2
echo "  hub_server  $hub_rps  $hub_p99"

echo "HTTP/2, h2load -c16 -m10, ${duration}s, GET /ping (requests/s)"
nginx_h2=$(run_h2load "http://127.0.0.1:$nginx_h2_port/ping")
echo "  nginx       $nginx_h2"
hub_h2=$(run_h2load "http://127.0.0.1:$hub_port/ping")
echo "  hub_server  $hub_h2"

# A signed GET /logs: the time stamp is set ahead so that the whole run stays
# within the 5-second window.
ts=$(( $(date +%s) + 2 ))
sig=$(/usr/bin/python3 -c "import hmac,hashlib,sys; print(hmac.new(bytes.fromhex(sys.argv[1]), (sys.argv[2]+':').encode(), hashlib.sha256).hexdigest())" "$key" "$ts")
echo "HTTP/1.1, wrk -c64, 4s, signed GET /logs (requests/s, p99 ms)"
set -- $($clients wrk -t4 -c64 -d4s --latency -H "X-Timestamp: $ts" -H "X-Signature: $sig" "http://127.0.0.1:$hub_port/logs" | wrk_figures)
logs_rps=$1; logs_p99=$2
echo "  hub_server  $logs_rps  $logs_p99"
status=$(curl -s -o /dev/null -w '%{http_code}' -H "X-Timestamp: $(date +%s)" -H "X-Signature: $(/usr/bin/python3 -c "import hmac,hashlib,sys; print(hmac.new(bytes.fromhex(sys.argv[1]), (sys.argv[2]+':').encode(), hashlib.sha256).hexdigest())" "$key" "$(date +%s)")" "http://127.0.0.1:$hub_port/logs")
echo "  (a signed /logs answers $status)"

# Idle connections: resident memory before and after 1,000 of them, each having made
# one request and then left open.
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
before=$(rss_kib "$hub_pid")
/usr/bin/python3 - "$hub_port" "$hub_pid" "$work/rss_after" <<'PY'
import socket, sys, time
port, pid, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
conns = []
for _ in range(1000):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(b"GET /ping HTTP/1.1\r\nHost: x\r\n\r\n")
    got = b""
    while not got.endswith(b"\r\n\r\n") and b"\r\n\r\n" not in got:
        got += s.recv(4096)
    conns.append(s)
time.sleep(0.5)
rss = [l.split()[1] for l in open(f"/proc/{pid}/status") if l.startswith("VmRSS")][0]
open(out, "w").write(rss)
for s in conns:
    s.close()
PY
after=$(cat "$work/rss_after")
echo "1,000 idle connections: resident memory $before KiB -> $after KiB (+$(( (after - before) / 1024 )) MiB)"

echo "Ratios"
awk -v a="$hub_rps" -v b="$nginx_rps" 'BEGIN {printf "  /ping requests/s, hub_server / nginx: %.2f (target >= 1.00)\n", a/b}'
awk -v a="$hub_p99" -v b="$nginx_p99" 'BEGIN {printf "  /ping p99, hub_server / nginx:        %.2f (target <= 1.00)\n", a/b}'
awk -v a="$logs_rps" -v b="$hub_rps" 'BEGIN {printf "  signed /logs / /ping requests/s:       %.2f (target >= 0.80)\n", a/b}'
awk -v a="$hub_h2" -v b="$nginx_h2" 'BEGIN {printf "  HTTP/2 /ping requests/s, hub_server / nginx: %.2f\n", a/b}'
