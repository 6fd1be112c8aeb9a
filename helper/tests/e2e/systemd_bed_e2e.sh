#!/usr/bin/env bash
# The systemd test bed itself, with a unit pair of its own: systemd boots as PID 1 of
# private namespaces and loads only the bed's units; a socket on 127.0.0.1:45678 inside
# starts its service on the first connection; a service killed with SIGKILL is
# restarted (Restart=on-failure) while the socket keeps answering; the host's /etc,
# /usr, /home and its loopback are untouched; after bed_reboot the enabled socket
# listens again and what was written stays; bed_down leaves no process, cgroup or
# private folder.
# Exit status 77 (skip) when the bed cannot run here. Every wait is a bounded poll.
# Usage: systemd_bed_e2e.sh WORK_DIR
set -uo pipefail
work=$1
root=$(cd "$(dirname "$0")/../../.." && pwd)
# shellcheck source-path=SCRIPTDIR source=../../../scripts/lib/systemd-bed.sh
. "$root/scripts/lib/systemd-bed.sh"

reason=$(bed_skip_reason)
if [ -n "$reason" ]; then echo "SKIP: the systemd bed cannot run here: $reason"; exit 77; fi

# shellcheck source=../../../scripts/lib/checks.sh
. "$(cd "$(dirname "$0")/../../.." && pwd)/scripts/lib/checks.sh"

finish() {
  trap '' INT TERM HUP PIPE  # nothing may cut the clean-up short
  bed_down
}
trap finish EXIT
trap 'exit 130' INT TERM HUP PIPE

# What the host has before: its /etc/systemd/system and whether /etc/orvik exists.
host_units_before=$(find /etc/systemd/system -printf '%p %l %T@\n' | sort | sha256sum)
host_orvik_before=$([ -e /etc/orvik ] && echo present || echo absent)

bed_up "$(bed_folder "$work")" || { echo "FAIL: the bed did not come up"; exit 1; }
echo "ok: systemd boots in the bed (state: $(bed_state))"

# The unit pair: a socket held by systemd, a service that answers one line per
# connection on the descriptor it is given (3), with a private /tmp of its own.
cat >"$bed_dir/echo.py" <<'EOF'
import os, socket
listener = socket.socket(fileno=3)
while True:
    conn, _ = listener.accept()
    conn.sendall(b"bed-echo " + str(os.getpid()).encode() + b"\n")
    conn.close()
EOF
cat >"$bed_units/bed-echo.socket" <<'EOF'
[Unit]
Description=The bed's own socket
[Socket]
ListenStream=127.0.0.1:45678
[Install]
WantedBy=sockets.target
EOF
cat >"$bed_units/bed-echo.service" <<EOF
[Unit]
Description=The bed's own service
[Service]
Type=simple
ExecStart=/usr/bin/python3 $bed_dir/echo.py
Restart=on-failure
RestartSec=200ms
PrivateTmp=yes
EOF

show() { bed_run systemctl show -p "$2" --value "$1" 2>/dev/null; }
answer() { bed_run timeout 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/45678 && head -n 1 <&3' 2>/dev/null; }
answers() { [[ $(answer) == "bed-echo "* ]]; }
host_answer() { timeout 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/45678 && head -n 1 <&3' 2>/dev/null; }
host_not_bed() { [[ $(host_answer) != "bed-echo "* ]]; }
lo_up() { bed_run ip -o link show lo 2>/dev/null | grep -qE '<([A-Z_]+,)*UP[,>]'; }
all_gone() { local p; for p in "$@"; do ! kill -0 "$p" 2>/dev/null || return 1; done; }
private_folders() { compgen -G "$bed_dir/tmp/systemd-private-*" || compgen -G "$bed_dir/var-tmp/systemd-private-*"; }
# A file made in /etc inside lands in the bed's overlay, not in the host's /etc.
etc_is_private() {
  bed_run touch /etc/orvik-bed-probe && [ -e "$bed_dir/etc-upper/orvik-bed-probe" ] && [ ! -e /etc/orvik-bed-probe ]
}
# So do what a package's installation writes to /usr and what useradd -m makes in /home.
usr_home_private() {
  bed_run touch /usr/orvik-bed-probe /home/orvik-bed-probe &&
    [ -e "$bed_dir/usr-upper/orvik-bed-probe" ] && [ -e "$bed_dir/home-upper/orvik-bed-probe" ] &&
    [ ! -e /usr/orvik-bed-probe ] && [ ! -e /home/orvik-bed-probe ]
}
is_active() { [ "$(bed_run systemctl is-active "$1" 2>/dev/null)" = "$2" ]; }
main_pid_changed() { local p; p=$(show bed-echo.service MainPID); [ "${p:-0}" -ne 0 ] && [ "$p" != "$1" ]; }
# Host PIDs of what runs in the service's cgroup, read from the host's side.
service_procs() { cat "$bed_cgroup/system.slice/bed-echo.service/cgroup.procs" 2>/dev/null; }
outside_our_paths() {
  bed_run systemctl list-unit-files --no-legend --no-pager 2>/dev/null | awk '{print $1}' |
    while read -r unit; do
      path=$(show "$unit" FragmentPath)
      case $path in /etc/systemd/system/* | "$bed_inside"/units/* | /usr/lib/systemd/system/*) ;;
        *) echo "$unit $path" ;; esac
    done
}

check "systemd is the bed's PID 1" [ "$(bed_run cat /proc/1/comm)" = systemd ]
check "the bed has a network namespace of its own" \
  [ "$(readlink "/proc/$bed_pid1/ns/net")" != "$(readlink /proc/self/ns/net)" ]
check "its loopback is up" lo_up
check "every unit file systemd knows is the bed's own" [ -z "$(outside_our_paths)" ]
check "no service runs but the bed's (none yet)" \
  [ -z "$(bed_run systemctl list-units --type=service --state=active --no-legend --plain 2>/dev/null)" ]
check "systemd's cgroup is below the bed's leaf" [ -d "$bed_cgroup/init.scope" ]

check "the socket unit starts" bed_run systemctl start bed-echo.socket
check "the socket is listening" is_active bed-echo.socket active
check "the service does not run before a connection" is_active bed-echo.service inactive
check "the socket answers inside" waits answers
check "and the connection started the service" is_active bed-echo.service active
check "the host's 127.0.0.1:45678 is not the bed's" host_not_bed
check "the service has a private /tmp below the bed's" eval "private_folders >/dev/null"
check "nothing of the bed's was written to the host's /etc/systemd/system" \
  [ "$(find /etc/systemd/system -printf '%p %l %T@\n' | sort | sha256sum)" = "$host_units_before" ]
check "  nor an /etc/orvik made" [ "$([ -e /etc/orvik ] && echo present || echo absent)" = "$host_orvik_before" ]
check "a file written to /etc inside lands in the bed's folder" etc_is_private
check "  and files written to /usr and /home" usr_home_private

old_pid=$(show bed-echo.service MainPID)
old_host_pids=$(service_procs)
check "the service's process is seen from the host" [ -n "$old_host_pids" ]
# Connections all through the restart: the socket is systemd's, so none is refused.
refused=0
check "systemctl kill -s KILL reaches the service" bed_run systemctl kill -s KILL bed-echo.service
for tries in $(seq 100); do
  answers || refused=$((refused + 1))
  [ "$tries" -lt 5 ] || ! main_pid_changed "$old_pid" || break
done
check "it is restarted (Restart=on-failure): a new main PID" waits main_pid_changed "$old_pid"
check "  counted as one restart" [ "$(show bed-echo.service NRestarts)" = 1 ]
check "the socket answered every connection during the restart" [ "$refused" -eq 0 ]
check "the socket stayed active" is_active bed-echo.socket active
# shellcheck disable=SC2086 # one PID a word
check "the killed process is gone" all_gone $old_host_pids

# A reboot: a new systemd on the same folder, with what the bed wrote.
check "the socket unit is enabled" eval "bed_run systemctl enable bed-echo.socket 2>/dev/null"
old_pid1=$bed_pid1
check "bed_reboot boots a new systemd" bed_reboot
check "  a new PID 1" [ "$bed_pid1" != "$old_pid1" ]
check "  the enabled socket listens at boot" waits is_active bed-echo.socket active
check "  and answers" waits answers
check "  the file written to /etc is still there" bed_run test -e /etc/orvik-bed-probe

pid1=$bed_pid1 unshare_pid=$bed_unshare_pid leaf=$bed_cgroup host_pids=$(service_procs)
bed_down
check "bed_down: systemd is gone" all_gone "$pid1"
check "  and the namespaces' starter" all_gone "$unshare_pid"
# shellcheck disable=SC2086 # one PID a word
check "  and the restarted service" all_gone $host_pids
check "  the cgroup leaf is removed" [ ! -e "$leaf" ]
check "  no systemd-private-* folder is left" eval '! private_folders >/dev/null'
check "  nothing answers on the host's loopback as the bed did" host_not_bed

if [ "$failures" -ne 0 ]; then
  echo "--- the bed's console"; cat "$bed_dir/console.log"
  exit 1
fi
rm -rf "$work" "$bed_dir"
