#!/usr/bin/env bash
# --service as systemd starts it, without systemd: the listener passed at descriptor 3
# (LISTEN_FDS, LISTEN_PID), NOTIFY_SOCKET an abstract datagram socket, the key in
# $CREDENTIALS_DIRECTORY/helper.key. Checks READY=1, signed requests with that key, the
# variables gone from what the core inherits, the adopted socket close-on-exec, and
# exit 0 on SIGTERM. In a network namespace of its own (private loopback and port 45678);
# every wait is bounded.
# Usage: activation_e2e.sh HELPER SAMPLE_CORE HELPERCTL WORK_DIR
set -uo pipefail
helper=$1 core_src=$2 helperctl=$3 work=$4

# shellcheck source=../../../../scripts/lib/checks.sh
. "$(cd "$(dirname "$0")/../../../.." && pwd)/scripts/lib/checks.sh"

if [ "${ORVIK_E2E_INSIDE:-}" != 1 ]; then
  command -v unshare >/dev/null && command -v ip >/dev/null && command -v python3 >/dev/null ||
    { echo "FAIL: needs unshare, ip and python3"; exit 1; }
  rm -rf "$work" && mkdir -p "$work/credentials" || exit 1
  again_in_own_network "$0" "$@"
  exit
fi

ip link set lo up || { echo "FAIL: no loopback in the namespace"; exit 1; }
key=$(openssl rand -hex 32)
core="$ORVIK_E2E_CORE_DIR/sample_core"
install -m 0755 "$core_src" "$core"
printf '%s\n' "$key" >"$work/credentials/helper.key"
notify="@orvik-activation-e2e-$$"

# The launcher: binds and listens as the socket unit does, waits for one notify datagram
# (10 s at most) and reports it, then waits for the service and passes on its status.
python3 - "$helper" "$work" "$notify" <<'PY' >"$work/launcher.out" 2>&1 &
import os, socket, sys
helper, work, notify = sys.argv[1:4]
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 45678))
listener.listen(128)
receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
receiver.bind("\0" + notify[1:])
receiver.settimeout(10)
pid = os.fork()
if pid == 0:
    os.dup2(listener.fileno(), 3)  # inheritable, as systemd passes it
    env = {"PATH": "/usr/bin:/bin", "LISTEN_FDS": "1", "LISTEN_PID": str(os.getpid()),
           "LISTEN_FDNAMES": "orvik-helper.socket", "NOTIFY_SOCKET": notify,
           "CREDENTIALS_DIRECTORY": work + "/credentials", "HELPER_AUTH_KEY": "inherited-and-ignored"}
    os.execve(helper, [helper, "--service"], env)
listener.close()
with open(work + "/service.pid", "w") as f:
    f.write(str(pid))
try:
    print("notify:", receiver.recv(256).decode(), flush=True)
except socket.timeout:
    print("notify: none", flush=True)
_, status = os.waitpid(pid, 0)
print("exit:", os.waitstatus_to_exitcode(status), flush=True)
PY
launcher=$!
finish() { [ -s "$work/service.pid" ] && kill -KILL "$(cat "$work/service.pid")" 2>/dev/null; kill "$launcher" 2>/dev/null; }
trap finish EXIT

check "the service tells READY=1" waits grep -qx "notify: READY=1" "$work/launcher.out"
pid=$(cat "$work/service.pid" 2>/dev/null)
check "a signed request with the credential's key is accepted" \
  bash -c "HELPER_AUTH_KEY='$key' '$helperctl' logs | grep -qF 'Auth key initialized'"
check "a request signed with another key is refused" \
  bash -c "! HELPER_AUTH_KEY='$(openssl rand -hex 32)' '$helperctl' logs >/dev/null 2>&1"
ctl() { HELPER_AUTH_KEY=$key "$helperctl" "$@" 2>&1; }
check "the pinned core starts" [ -z "$(ctl start -- "$core" --print-env-names)" ]
check "it prints its environment's names" waits bash -c "HELPER_AUTH_KEY=$key '$helperctl' logs | grep -q env-end"
env_names=$(ctl logs | sed -n 's/^env=//p')
check "  (checked: its environment is not empty)" [ -n "$env_names" ]
for name in listen_fds listen_pid listen_fdnames notify_socket credentials_directory helper_auth_key; do
  check "the core sees no ${name^^}" bash -c "! grep -qix '$name' <<<'$env_names'"
done
flags=$(sed -n 's/^flags:[[:space:]]*//p' "/proc/$pid/fdinfo/3" 2>/dev/null)
check "descriptor 3 is close-on-exec (flags $flags)" bash -c "(( 0$flags & 02000000 ))"
core_pid=$(pgrep -P "$pid" | head -n 1)
kill -TERM "$pid"
check "SIGTERM: the service exits 0" waits grep -qx "exit: 0" "$work/launcher.out"
check "and its core is gone" waits bash -c "! kill -0 ${core_pid:-0} 2>/dev/null"

if [ "$failures" -ne 0 ]; then
  echo "--- launcher and service output"; cat "$work/launcher.out"
  exit 1
fi
rm -rf "$work"
