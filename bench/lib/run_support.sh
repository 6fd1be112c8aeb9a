# What the load benchmarks share, sourced by each: the cores for servers and clients
# ($servers, $clients: the first two for the servers where there are four or more); a
# work folder ($work) and the servers they start ($pids), ended and removed on exit,
# also when interrupted; a free loopback port; the wait for a server's /ping; the
# median of numbers; the CPU ticks of processes.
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
trap cleanup EXIT
trap 'exit 1' INT TERM  # through the EXIT trap: a stopped run stops

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_port() {
  for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$1/ping" && return 0
    sleep 0.1
  done
  echo "server on port $1 did not come up" >&2
  exit 1
}

# nginx_conf DIR SERVERS: an nginx configuration in DIR/nginx.conf (its logs and pid in
# DIR too) with two workers, room for 16,000 connections, no access log, connections kept
# for the whole run; SERVERS, its server blocks.
nginx_conf() {
  mkdir -p "$1/logs"
  cat > "$1/nginx.conf" <<CONF
worker_processes 2;
worker_rlimit_nofile 20000;
error_log $1/logs/error.log;
pid $1/nginx.pid;
events { worker_connections 16000; }
http {
  access_log off;
  # nginx ends a connection after 1,000 requests by default; h2load does not reconnect.
  keepalive_requests 1000000000;
  keepalive_timeout 600s;
$2
}
CONF
}

median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# User and system CPU ticks of all the threads of the processes named; $tick a second.
cpu_ticks() { for p in "$@"; do awk '{print $14 + $15}' "/proc/$p/stat"; done | awk '{s += $1} END {print s}'; }
tick=$(getconf CLK_TCK)
