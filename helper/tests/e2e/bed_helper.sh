# shellcheck shell=bash
# Sourced by the systemd-bed tests of helper's install life cycle, after
# scripts/lib/systemd-bed.sh and scripts/lib/checks.sh, once the bed is up.
#
#   bed_opt FILE NAME    copies FILE to the bed's /run/bed/opt/NAME, root's, 0755, in a
#                        folder only root may change; prints the path the bed sees
#   bed_user NAME        makes a user of the bed's own (its /etc only); prints its uid
#   bed_ctl KEYFILE USER ARGS...   helperctl (bed_helperctl) as USER, the key on its
#                        standard input, cut off after 10 s
#   bed_pinned DIGEST    whether ping answers DIGEST
#   bed_core_pids        host PIDs in the core's cgroup (orvik-core, below the service's)
#   bed_helper_report    the service's state and the bed's report, for a failed run

bed_opt() {
  install -d -m 0755 -o root -g root "$bed_dir/opt" && install -m 0755 -o root -g root "$1" "$bed_dir/opt/$2" &&
    echo "$bed_inside/opt/$2"
}

bed_user() {
  bed_run useradd -M -N -s /usr/sbin/nologin "$1" >/dev/null && bed_run id -u "$1"
}

bed_ctl() {
  local keyfile=$1 user=$2; shift 2
  bed_run_as "$user" timeout 10 "$bed_helperctl" --key-file - "$@" <"$keyfile" 2>&1
}

bed_pinned() { [ "$(bed_run timeout 10 "$bed_helperctl" ping 2>/dev/null)" = "$1" ]; }

bed_core_pids() { find "$bed_cgroup" -type d -name orvik-core -exec cat {}/cgroup.procs \; 2>/dev/null; }

bed_helper_report() {
  echo "--- the service's state"
  bed_run systemctl status --no-pager orvik-helper.socket orvik-helper.service 2>&1 | head -n 40
  bed_report
}
