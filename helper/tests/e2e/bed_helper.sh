# shellcheck shell=bash
# Sourced by the systemd-bed tests of helper's install life cycle: the bed's library
# (scripts/lib/systemd-bed.sh), the checks (scripts/lib/checks.sh), and these.
#
#   bed_helper_begin WORK [SKIP_REASON]   exits 77 (skip) when the bed cannot run here
#                        (or SKIP_REASON is not empty), else boots a bed for WORK that
#                        goes down however the test ends (reported when a check failed)
#   must CHECK...        a check the rest depends on: on failure the test ends
#   bed_opt FILE NAME    copies FILE to the bed's /run/bed/opt/NAME, root's, 0755, in a
#                        folder only root may change; prints the path the bed sees
#   bed_user NAME        makes a user of the bed's own (its /etc only); prints its uid
#   bed_ctl KEYFILE USER ARGS...   helperctl (bed_helperctl) as USER (root: straight in
#                        the bed; another: under its systemd, which needs the bed's
#                        D-Bus), the key on its standard input, cut off after 10 s
#   bed_pinned DIGEST    whether ping answers DIGEST
#   bed_core_pids        host PIDs in the core's cgroup (orvik-core, below the service's)
#   bed_helper_report    the service's state and the bed's report, for a failed run

_bed_helper_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
# shellcheck source=../../../scripts/lib/systemd-bed.sh
. "$_bed_helper_root/scripts/lib/systemd-bed.sh"
# shellcheck source=../../../scripts/lib/checks.sh
. "$_bed_helper_root/scripts/lib/checks.sh"

bed_helper_begin() {
  local reason
  reason=$(bed_skip_reason)
  reason=${reason:-${2:-}}
  if [ -n "$reason" ]; then echo "SKIP: the systemd bed cannot run here: $reason"; exit 77; fi
  trap _bed_helper_finish EXIT
  trap 'exit 130' INT TERM HUP PIPE
  bed_up "$(bed_folder "$1")" || { echo "FAIL: the bed did not come up"; failures=1; exit 1; }
  echo "ok: systemd boots in the bed (state: $(bed_state))"
}
_bed_helper_finish() {
  trap '' INT TERM HUP PIPE  # nothing may cut the clean-up short
  ! declare -F poller_stop >/dev/null || poller_stop >/dev/null
  [ "$failures" -eq 0 ] || bed_helper_report
  bed_down
}
must() { check "$@" || exit 1; }

bed_opt() {
  install -d -m 0755 -o root -g root "$bed_dir/opt" && install -m 0755 -o root -g root "$1" "$bed_dir/opt/$2" &&
    echo "$bed_inside/opt/$2"
}

bed_user() {
  bed_run useradd -M -N -s /usr/sbin/nologin "$1" >/dev/null && bed_run id -u "$1"
}

bed_ctl() {
  local keyfile=$1 user=$2 run=(bed_run_as "$2"); shift 2
  [ "$user" != root ] || run=(bed_run)
  "${run[@]}" timeout 10 "$bed_helperctl" --key-file - "$@" <"$keyfile" 2>&1
}

bed_pinned() { [ "$(bed_run timeout 10 "$bed_helperctl" ping 2>/dev/null)" = "$1" ]; }

bed_core_pids() { find "$bed_cgroup" -type d -name orvik-core -exec cat {}/cgroup.procs \; 2>/dev/null; }

bed_helper_report() {
  echo "--- the service's state"
  bed_run systemctl status --no-pager orvik-helper.socket orvik-helper.service 2>&1 | head -n 40
  bed_report
}
