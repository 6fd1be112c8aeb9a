#!/usr/bin/env bash
# shellcheck disable=SC2016 # a check's eval expands its operands when it runs
# helper as a systemd service, end to end, under a real systemd: PID 1 of private
# namespaces (scripts/lib/systemd-bed.sh), whose /etc, /run and loopback are its own.
# `helper install --auth-key-file -` (the key on standard input) through that systemd's
# systemctl; the socket answers
# ping (and starts the service if it waits for a connection); the pinned sample core
# started, signed, its lines in logs, priority, stop; the service killed with SIGKILL
# is restarted while the socket keeps answering, and its core is gone; after a reboot
# of the bed the socket listens and the key still signs; reinstalled
# without a key, the old key is refused; uninstalled, its units and key are gone and
# the port is closed. All requests go through helperctl. Exit status 77 (skip) when
# the bed cannot run here. Every wait is a bounded poll.
# Usage: systemd_service_e2e.sh HELPER SAMPLE_CORE HELPERCTL WORK_DIR
set -uo pipefail
helper_src=$(realpath "$1") core_src=$(realpath "$2") helperctl_src=$(realpath "$3") work=$(realpath -m "$4")
root=$(cd "$(dirname "$0")/../../.." && pwd)
# shellcheck source-path=SCRIPTDIR source=../../../scripts/lib/systemd-bed.sh
. "$root/scripts/lib/systemd-bed.sh"

reason=$(bed_skip_reason)
if [ -n "$reason" ]; then echo "SKIP: the systemd bed cannot run here: $reason"; exit 77; fi

# shellcheck source=../../../scripts/lib/checks.sh
. "$(cd "$(dirname "$0")/../../.." && pwd)/scripts/lib/checks.sh"

report() {
  echo "--- the service's state"
  bed_run systemctl status --no-pager orvik-helper.socket orvik-helper.service 2>&1 | head -n 40
  bed_report
}
finish() {
  trap '' INT TERM HUP PIPE  # nothing may cut the clean-up short
  [ "$failures" -eq 0 ] || report
  bed_down
}
trap finish EXIT
trap 'exit 130' INT TERM HUP PIPE
# A step the rest depends on: on failure, report and stop.
must() { check "$@" || exit 1; }

host_units_before=$(find /etc/systemd/system -printf '%p %l %T@\n' | sort | sha256sum)
host_orvik_before=$([ -e /etc/orvik ] && echo present || echo absent)

bed_up "$(bed_folder "$work")" || { echo "FAIL: the bed did not come up"; failures=1; exit 1; }
echo "ok: systemd boots in the bed (state: $(bed_state))"

# The programs in a root-owned 0755 folder, as an installed service's would be; named
# by the bed's own path to it, whose folders are all root's.
opt=$bed_dir/opt
if ! install -d -m 0755 -o root -g root "$opt" || ! install -m 0755 -o root -g root "$helper_src" "$opt/helper" ||
  ! install -m 0755 -o root -g root "$core_src" "$opt/sample_core" ||
  ! install -m 0755 -o root -g root "$helperctl_src" "$opt/helperctl"; then
  echo "FAIL: copying the programs"; failures=1; exit 1
fi
# helperctl too: the build's own path may lie where the bed sees its own /tmp.
helper=$bed_inside/opt/helper core=$bed_inside/opt/sample_core helperctl=$bed_inside/opt/helperctl
digest=$(bed_run "$helperctl" digest "$core" | tr -d '\n')
key=$(openssl rand -hex 32)
must "helper pins this sample core" [ "$(bed_run "$helper" --core-sha256)" = "$digest" ]

# helperctl inside the bed (its loopback), cut off after 10 s.
ctl() { bed_run timeout 10 "$helperctl" --key-file - "$@" <<<"$key" 2>&1; }
ping_is_pinned() { [ "$(bed_run timeout 10 "$helperctl" ping 2>/dev/null)" = "$digest" ]; }
ping_refused() { bed_run timeout 10 "$helperctl" ping >/dev/null 2>&1; [ $? -eq 2 ]; }
logs_have() { ctl logs | grep -qF -- "$1"; }
show() { bed_run systemctl show -p "$2" --value "$1" 2>/dev/null; }
is_active() { [ "$(bed_run systemctl is-active "$1" 2>/dev/null)" = "$2" ]; }
main_pid_changed() { local p; p=$(show orvik-helper.service MainPID); [ "${p:-0}" -ne 0 ] && [ "$p" != "$1" ]; }
all_gone() { local p; for p in "$@"; do ! kill -0 "$p" 2>/dev/null || return 1; done; }
# Host PIDs of the core's cgroup (orvik-core, somewhere below the service's), read from
# the host's side of the bed's leaf.
core_pids() { find "$bed_cgroup" -type d -name orvik-core -exec cat {}/cgroup.procs \; 2>/dev/null; }
core_runs() { [ -n "$(core_pids)" ]; }
key_file_private() {
  local mode
  mode=$(bed_run stat -c %a /etc/orvik/helper.key 2>/dev/null) || return 1
  [ $((8#$mode & 8#077)) -eq 0 ]
}
environ_has_no_key() {
  local pid
  pid=$(show orvik-helper.service MainPID)
  [ "${pid:-0}" -ne 0 ] && ! bed_run cat "/proc/$pid/environ" | tr '\0' '\n' | grep -q '^HELPER_AUTH_KEY='
}
units_gone() {
  [ ! -e "$bed_dir/etc-systemd/orvik-helper.socket" ] && [ ! -e "$bed_dir/etc-systemd/orvik-helper.service" ] &&
    [ -z "$(find "$bed_dir/etc-systemd" -name 'orvik-helper.*')" ]
}
units_there() { [ -f "$bed_dir/etc-systemd/orvik-helper.socket" ] && [ -f "$bed_dir/etc-systemd/orvik-helper.service" ]; }
triggered_by_socket() { [[ $(show orvik-helper.service TriggeredBy) == *orvik-helper.socket* ]]; }
not_loaded() { [ "$(show "$1" LoadState)" = not-found ]; }

out=$(bed_run "$helper" install --auth-key-file - <<<"$key" 2>&1); s=$?
[ -z "$out" ] || printf '%s\n' "$out" | sed 's/^/  install: /'
must "install --auth-key-file - exits 0" [ "$s" -eq 0 ]
check "the units are in the bed's /etc/systemd/system" units_there
check "the key file is there" bed_run test -s /etc/orvik/helper.key
check "  readable by its owner only" key_file_private
check "the socket is enabled" [ "$(bed_run systemctl is-enabled orvik-helper.socket 2>/dev/null)" = enabled ]
check "the socket is listening" is_active orvik-helper.socket active
check "  with Backlog=4096" [ "$(show orvik-helper.socket Backlog)" = 4096 ]
bed_somaxconn=$(bed_run cat /proc/sys/net/core/somaxconn)
check "  which the kernel keeps, capped at net.core.somaxconn" \
  [ "$(bed_run ss -Hltn 'sport = :45678' | awk '{print $3}')" = $((bed_somaxconn < 4096 ? bed_somaxconn : 4096)) ]
check "the service is Type=notify" [ "$(show orvik-helper.service Type)" = notify ]
check "  with Restart=on-failure" [ "$(show orvik-helper.service Restart)" = on-failure ]
check "  started by its socket" triggered_by_socket
if is_active orvik-helper.service inactive; then
  echo "ok: the service waits for its first connection"
  check "the socket answers ping with the pinned digest before the service ran" waits ping_is_pinned
  check "and that connection started the service" waits is_active orvik-helper.service active
else
  echo "note: install started the service itself (state: $(bed_run systemctl is-active orvik-helper.service))"
  check "ping answers the pinned digest" waits ping_is_pinned
  check "the service is active" waits is_active orvik-helper.service active
fi
check "the key is not in the service's environment" environ_has_no_key
check "the service stops alone" eval "bed_run systemctl stop orvik-helper.service 2>/dev/null"
check "  while its socket stays listening" is_active orvik-helper.socket active
check "  and the service is inactive" is_active orvik-helper.service inactive
check "the socket answers ping before the service runs" waits ping_is_pinned
check "  and that connection started the service" waits is_active orvik-helper.service active
check "the host's /etc/systemd/system is untouched" \
  [ "$(find /etc/systemd/system -printf '%p %l %T@\n' | sort | sha256sum)" = "$host_units_before" ]
check "  and no /etc/orvik was made on the host" \
  [ "$([ -e /etc/orvik ] && echo present || echo absent)" = "$host_orvik_before" ]

out=$(ctl start "$core" e2e-first); s=$?
check "signed start of the pinned core answers success" eval '[ "$s" -eq 0 ] && [ -z "$out" ]'
check "logs show the core's lines" waits logs_have "arg=e2e-first"
check "the core runs in its cgroup below the service's" waits core_runs
core_pid=$(core_pids | head -n 1)
out=$(ctl priority sample_core on); s=$?
check "priority of the core on: OK" eval '[ "$s" -eq 0 ] && [ "$out" = OK ]'
check "the core runs at nice -5" [ "$(ps -o ni= -p "${core_pid:-0}" 2>/dev/null | tr -d ' ')" = -5 ]
out=$(ctl stop); s=$?
check "stop answers success" [ "$s" -eq 0 ]
check "and the core is gone" waits all_gone "${core_pid:-0}"

# What a proxy core may do under the service's sandbox: each probe line against what the
# unit means to allow. The table goes to the output for the record.
bed_run mkdir -p "$bed_inside/home"
out=$(ctl --home "$bed_inside/home" start -- "$core" --probe-sandbox); s=$?
check "the sandbox probe starts" eval '[ "$s" -eq 0 ] && waits logs_have "probe raw-socket="'
probes=$(ctl logs | grep '^probe ' | tail -n 8)
echo "  what the core may do under the service's sandbox:"
sed 's/^probe /    /' <<<"$probes"
for expected in tun=ok route=ok sysctl=ok home=ok etc=read-only usr=read-only bind-port-80=ok raw-socket=ok; do
  check "  probe ${expected%%=*}: ${expected#*=}" grep -qx "probe $expected" <<<"$probes"
done
ctl stop >/dev/null

out=$(ctl start "$core" e2e-second); s=$?
check "a second core starts" eval '[ "$s" -eq 0 ] && waits logs_have arg=e2e-second'
check "  in its cgroup" waits core_runs
core_pid=$(core_pids | head -n 1)
old_main=$(show orvik-helper.service MainPID)
restarts=$(show orvik-helper.service NRestarts)
check "systemctl kill -s KILL reaches the service" bed_run systemctl kill -s KILL orvik-helper.service
# The socket is systemd's: every ping through the restart is answered (queued while no
# service runs), none refused.
unanswered=0 pings=0
for pings in $(seq 100); do
  ping_is_pinned || unanswered=$((unanswered + 1))
  [ "$pings" -lt 5 ] || ! main_pid_changed "$old_main" || break
done
echo "  ($pings pings through the restart)"
check "it is restarted: a new main PID" waits main_pid_changed "$old_main"
check "  counted as one restart" [ "$(show orvik-helper.service NRestarts)" = $((${restarts:-0} + 1)) ]
check "the socket answered every ping during the restart" [ "$unanswered" -eq 0 ]
check "the socket stayed active" is_active orvik-helper.socket active
check "the old core is gone" waits all_gone "${core_pid:-0}"
check "the restarted service answers signed requests" eval 'ctl logs >/dev/null'

# A reboot: the enabled socket listens again at boot and the stored key still signs.
check "the bed reboots" bed_reboot
check "  the socket listens at boot" waits is_active orvik-helper.socket active
check "  ping answers" waits ping_is_pinned
check "  the stored key still signs" eval 'ctl logs >/dev/null'

out=$(bed_run "$helper" install 2>&1); s=$?
[ -z "$out" ] || printf '%s\n' "$out" | sed 's/^/  install: /'
check "install again, without a key, exits 0" [ "$s" -eq 0 ]
check "ping answers" waits ping_is_pinned
out=$(ctl logs); s=$?
check "the old key is refused: exit 1" [ "$s" -eq 1 ]
check "  with HTTP status 401" grep -qF "HTTP status 401" <<<"$out"
out=$(ctl start "$core" e2e-refused); s=$?
check "a signed start is refused too" eval '[ "$s" -eq 1 ] && grep -qF "HTTP status 401" <<<"$out"'
check "  and no core runs" eval '! core_runs'

out=$(bed_run "$helper" uninstall 2>&1); s=$?
[ -z "$out" ] || printf '%s\n' "$out" | sed 's/^/  uninstall: /'
check "uninstall exits 0" [ "$s" -eq 0 ]
check "the units are gone" units_gone
check "  and unknown to systemd" eval 'not_loaded orvik-helper.socket && not_loaded orvik-helper.service'
check "the key file is gone" bed_run test ! -e /etc/orvik/helper.key
check "  and the folder install made for it" bed_run test ! -e /etc/orvik
check "the port is closed" waits ping_refused
check "no process of the service is left" \
  eval '[ -z "$(find "$bed_cgroup" -path "*orvik-helper*" -name cgroup.procs -exec cat {} \; 2>/dev/null)" ]'

[ "$failures" -eq 0 ] || exit 1
leaf=$bed_cgroup
bed_down
check "bed_down: the cgroup leaf is removed" [ ! -e "$leaf" ]
[ "$failures" -eq 0 ] || exit 1
rm -rf "$work" "$bed_dir"
