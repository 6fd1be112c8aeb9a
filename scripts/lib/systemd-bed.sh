# shellcheck shell=bash
# Sourced by the systemd end-to-end tests and scripts/demo: systemd as PID 1 of private
# namespaces (pid, mount, uts, ipc, net, cgroup), driven from outside with nsenter.
#
#   bed_skip_reason      prints why a bed cannot run here (empty when it can)
#   bed_up DIR           boots it; DIR (made fresh, never under /tmp, /var/tmp, /run,
#                        /etc, /usr, /home) holds all it writes; 0 once systemd is running
#                        or degraded.
#                        Call it from the shell that calls bed_down, not a subshell: the
#                        bed ends with the shell that started it.
#   bed_folder WORK      prints the folder for a bed of WORK's: WORK/bed, or, when WORK
#                        lies where the bed's own mounts would hide it (a build under
#                        /tmp or /home), a folder below /var/lib/orvik-beds named by a
#                        hash of WORK
#   bed_run CMD...       runs CMD inside all its namespaces (its systemctl, its loopback)
#   bed_polkit_up POLICY...  boots the bed's own D-Bus system bus and polkitd, which
#                        reads the host's actions and the POLICY files (in a private
#                        copy of /usr/share/polkit-1/actions) and the bed's
#                        /etc/polkit-1/rules.d; 0 once polkitd knows every action
#   bed_run_as USER CMD...   runs CMD as USER under the bed's systemd, with this
#                        shell's standard streams; its status is CMD's. Needs the
#                        bed's D-Bus (systemd-run --wait follows the unit over it). CMD's parent
#                        is a shell of its own (pkexec refuses an orphan: its parent
#                        must not be PID 1, nor outside its namespace, as nsenter's is)
#   bed_reboot           ends its systemd and boots a new one on the same DIR: what the
#                        bed wrote (units, keys, packages) stays, as after a reboot
#   bed_down             kills its PID 1 (everything inside dies with it), removes its
#                        cgroup leaf and the systemd-private-* folders it left
#
# Inside, the host's files stay untouched: /etc is an overlay whose writes land in
# DIR/etc-upper (the key's /etc/orvik too), with a private folder bound over
# /etc/systemd/system (DIR/etc-systemd); so are /usr, /home and what dpkg writes below /var
# (DIR/NAME-upper), with a private /usr/lib/systemd/system (DIR/lib-units) for the
# units a package installs; /tmp and /var/tmp are DIR/tmp and DIR/var-tmp; /run is a
# tmpfs. systemd loads units from /etc/systemd/system, DIR/units and DIR/lib-units
# only, and starts bed.target: none of the host's units start. Its console goes to
# DIR/console.log. After bed_up: bed_dir, bed_units (DIR/units), bed_pid1 (the host's
# PID of its systemd), bed_cgroup (the leaf). Inside, DIR is also $bed_inside
# (/run/bed), a path whose folders are root's whatever lies above DIR on the host.
#
# Run as a program (bash systemd-bed.sh --inner DIR), this file is the namespaces'
# first process, which prepares the mounts and becomes systemd.

bed_systemd=/lib/systemd/systemd
bed_inside=/run/bed

bed_skip_reason() {
  local tool
  [ "$(id -u)" -eq 0 ] || { echo "not root"; return 0; }
  for tool in unshare nsenter setpriv mount umount findmnt systemctl python3; do
    command -v "$tool" >/dev/null || { echo "$tool is missing"; return 0; }
  done
  [ -x "$bed_systemd" ] || { echo "systemd ($bed_systemd) is missing"; return 0; }
  [ -n "$(_bed_cgroup2_root)" ] || { echo "no cgroup v2 hierarchy is mounted"; return 0; }
  grep -qw overlay /proc/filesystems || modprobe -q overlay 2>/dev/null ||
    { echo "no overlay file system (needed for a private /etc)"; return 0; }
  # Root in a container without CAP_SYS_ADMIN cannot make them.
  unshare --pid --fork --mount --uts --ipc --net --cgroup true 2>/dev/null ||
    { echo "namespaces cannot be made here (unshare failed)"; return 0; }
}

# The host's cgroup v2 mount: /sys/fs/cgroup/unified on a hybrid host like this one.
_bed_cgroup2_root() { findmnt -n -t cgroup2 -o TARGET 2>/dev/null | head -n 1; }

# _bed_wait TRIES COMMAND...: COMMAND every 0.1 s until it succeeds, TRIES times at most.
_bed_wait() {
  local tries=$1 i; shift
  for ((i = 0; i < tries; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

_bed_unit() {  # _bed_unit NAME TEXT: one of the bed's own units
  printf '%s\n' "$2" >"$bed_units/$1"
}

bed_folder() {
  local work
  work=$(realpath -m "$1") || return 1
  case $work/ in
    /tmp/* | /var/tmp/* | /run/* | /etc/* | /usr/* | /home/*) echo "/var/lib/orvik-beds/$(printf '%s' "$work" | sha256sum | cut -c1-16)" ;;
    *) echo "$work/bed" ;;
  esac
}

bed_up() {
  local dir=$1 reason
  reason=$(bed_skip_reason)
  [ -z "$reason" ] || { echo "bed_up: $reason" >&2; return 1; }
  [ -z "${bed_pid1:-}" ] || { echo "bed_up: a bed is already up (PID $bed_pid1)" >&2; return 1; }
  dir=$(realpath -m "$dir") || return 1
  case $dir/ in
    /tmp/* | /var/tmp/* | /run/* | /etc/* | /usr/* | /home/* | //)
      echo "bed_up: $dir would be hidden by the bed's own mounts" >&2; return 1 ;;
  esac
  mkdir -p "$dir" || return 1
  if [ -n "$(ls -A "$dir")" ]; then
    [ -f "$dir/.orvik-bed" ] || { echo "bed_up: refusing to reuse $dir: not a bed folder" >&2; return 1; }
    rm -rf "${dir:?}"/* || return 1
  fi
  touch "$dir/.orvik-bed" && chmod 0755 "$dir" || return 1
  bed_dir=$dir bed_units=$dir/units
  mkdir -p "$dir"/{units,empty,etc-upper,etc-work,etc-systemd,tmp,var-tmp} || return 1
  chmod 1777 "$dir/tmp" "$dir/var-tmp"
  chmod 0755 "$dir/etc-systemd"

  # The targets units' default dependencies name, so that a unit of the host's is
  # never needed; bed.target is what systemd starts.
  _bed_unit bed.target $'[Unit]\nDescription=The test bed\nRequires=sockets.target basic.target\nAfter=sockets.target basic.target'
  _bed_unit sysinit.target $'[Unit]\nDescription=System initialisation (bed)'
  _bed_unit sockets.target $'[Unit]\nDescription=Sockets (bed)'
  _bed_unit basic.target $'[Unit]\nDescription=Basic system (bed)\nRequires=sysinit.target sockets.target\nAfter=sysinit.target sockets.target'
  _bed_unit multi-user.target $'[Unit]\nDescription=Multi-user (bed)\nRequires=basic.target\nAfter=basic.target'
  _bed_unit shutdown.target $'[Unit]\nDescription=Shutdown (bed)\nDefaultDependencies=no'
  _bed_unit default.target $'[Unit]\nDescription=Default (bed)\nRequires=bed.target\nAfter=bed.target'
  _bed_boot
}

bed_reboot() {
  [ -n "${bed_pid1:-}" ] || { echo "bed_reboot: no bed is up" >&2; return 1; }
  bed_down
  _bed_boot
}

# Starts systemd on bed_dir as it is.
_bed_boot() {
  local dir=$bed_dir root stale
  root=$(_bed_cgroup2_root)
  # A bed whose shell was killed outright leaves its (empty) leaf: remove those whose
  # shell is gone. rmdir removes only cgroups without processes.
  for stale in "$root"/orvik-bed-*; do
    [ -d "$stale" ] || continue
    stale=${stale##*/orvik-bed-}
    kill -0 "${stale%%-*}" 2>/dev/null ||
      find "$root/orvik-bed-$stale" -depth -type d -exec rmdir {} + 2>/dev/null
  done
  bed_cgroup=$root/orvik-bed-$$-$RANDOM
  mkdir "$bed_cgroup" || { bed_cgroup=; return 1; }

  # The starter joins the leaf first, so systemd and all it starts stay below it.
  # Should this shell die without bed_down (a signal, a closed pipe), the parent-death
  # signal ends unshare, and --kill-child then ends systemd with everything inside.
  # From /: the caller's folder may lie where the bed's own mounts hide it.
  bash -c 'cd / && echo $$ >"$1/cgroup.procs" && shift && exec "$@"' bed-start "$bed_cgroup" \
    setpriv --pdeathsig KILL \
    unshare --pid --fork --kill-child --mount --uts --ipc --net --cgroup --mount-proc \
    bash "${BASH_SOURCE[0]}" --inner "$dir" </dev/null >"$dir/inner.log" 2>&1 &
  bed_unshare_pid=$!
  if ! _bed_wait 100 _bed_find_pid1; then
    echo "bed_up: the namespaces' first process did not appear" >&2
    cat "$dir/inner.log" >&2
    bed_down; return 1
  fi
  # systemd 252 reaches "running" in about 50 ms here; 30 s covers a loaded machine.
  # A first process that failed ends the wait at once.
  local i
  for ((i = 0; i < 300; i++)); do
    _bed_booted && break
    kill -0 "$bed_unshare_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! _bed_booted; then
    echo "bed_up: systemd did not come up within 30 s (state: $(bed_state))" >&2
    bed_report >&2
    bed_down; return 1
  fi
}

# The unshare's child is PID 1 inside; it becomes systemd by exec.
_bed_find_pid1() {
  local child
  child=$(cat "/proc/$bed_unshare_pid/task/$bed_unshare_pid/children" 2>/dev/null) || return 1
  child=${child%% *}
  [ -n "$child" ] || return 1
  bed_pid1=$child
}

bed_state() { bed_run systemctl is-system-running 2>/dev/null; }
_bed_booted() {
  kill -0 "$bed_pid1" 2>/dev/null || return 1
  [ "$(readlink "/proc/$bed_pid1/exe")" = "$(readlink -f "$bed_systemd")" ] || return 1
  case $(bed_state) in running | degraded) return 0 ;; *) return 1 ;; esac
}

bed_run() {
  [ -n "${bed_pid1:-}" ] || { echo "bed_run: no bed is up" >&2; return 1; }
  # Entering a mount namespace moves to its root: keep the caller's folder where the
  # bed sees it too (not one under the bed's own /tmp, say).
  local wd=/
  [ ! -d "/proc/$bed_pid1/root$PWD" ] || wd=$PWD
  nsenter -t "$bed_pid1" -m -u -i -n -p -C --wd="$wd" -- "$@"
}

bed_polkit_up() {
  local unit policy action
  for unit in dbus.socket dbus.service polkit.service; do
    cp "/lib/systemd/system/$unit" "$bed_units/" || return 1
  done
  mkdir -p "$bed_dir/polkit-actions" || return 1
  cp /usr/share/polkit-1/actions/*.policy "$bed_dir/polkit-actions/" 2>/dev/null
  for policy in "$@"; do
    install -m 0644 "$policy" "$bed_dir/polkit-actions/" || return 1
  done
  bed_run mount --bind "$bed_inside/polkit-actions" /usr/share/polkit-1/actions || return 1
  bed_run mkdir -p /etc/polkit-1/rules.d || return 1
  bed_run systemctl daemon-reload && bed_run systemctl start dbus.socket dbus.service || return 1
  # polkitd is started by the bus on the first question; each action must be known.
  for policy in "$@"; do
    for action in $(sed -n 's/.*<action id="\([^"]*\)".*/\1/p' "$policy"); do
      _bed_wait 100 eval 'bed_run pkaction --action-id "$action" >/dev/null 2>&1' ||
        { echo "bed_polkit_up: polkitd does not know $action" >&2; return 1; }
    done
  done
}

bed_run_as() {
  local user=$1; shift
  bed_run systemd-run --quiet --pipe --wait --collect -p User="$user" /bin/sh -c '"$@"; exit $?' sh "$@"
}

# What a failed step should show: the first process's output, systemd's console, units.
bed_report() {
  echo "--- bed: first process's output"; cat "$bed_dir/inner.log" 2>/dev/null
  echo "--- bed: systemd's console (last 60 lines)"; tail -n 60 "$bed_dir/console.log" 2>/dev/null
  if [ -n "${bed_pid1:-}" ] && kill -0 "$bed_pid1" 2>/dev/null; then
    echo "--- bed: units"; bed_run systemctl list-units --all --no-pager --plain --no-legend 2>&1 | head -n 40
  fi
}

bed_down() {
  local leaf
  if [ -n "${bed_pid1:-}" ]; then
    kill -KILL "$bed_pid1" 2>/dev/null
  fi
  if [ -n "${bed_unshare_pid:-}" ]; then
    _bed_wait 100 _bed_gone "$bed_unshare_pid"
    wait "$bed_unshare_pid" 2>/dev/null
  fi
  if [ -n "${bed_cgroup:-}" ] && [ -d "$bed_cgroup" ]; then
    # Deepest first; a cgroup is removable once its last process has exited.
    while read -r leaf; do
      _bed_wait 100 rmdir "$leaf" 2>/dev/null || echo "bed_down: could not remove $leaf" >&2
    done < <(find "$bed_cgroup" -depth -type d)
  fi
  if [ -n "${bed_dir:-}" ]; then
    rm -rf "$bed_dir"/tmp/systemd-private-* "$bed_dir"/var-tmp/systemd-private-*
  fi
  bed_pid1='' bed_unshare_pid='' bed_cgroup=''
}
_bed_gone() { ! kill -0 "$1" 2>/dev/null; }

# The namespaces' first process: private mounts, then exec systemd.
_bed_inner() {
  local dir=$1 console
  set -e
  mount --make-rprivate /
  mount -t tmpfs -o mode=0755,nosuid,nodev tmpfs /run
  # No journal runs here: the services write to the console instead. A configuration
  # file, not a command-line option: a daemon-reload drops those.
  mkdir -p /run/systemd/system.conf.d
  printf '[Manager]\nDefaultStandardOutput=tty\nDefaultStandardError=tty\n' >/run/systemd/system.conf.d/bed.conf
  # The bed's folder under a path no later mount hides.
  mkdir "$bed_inside"
  mount --bind "$dir" "$bed_inside"
  dir=$bed_inside
  mount -t overlay overlay -o "lowerdir=/etc,upperdir=$dir/etc-upper,workdir=$dir/etc-work" /etc
  # What a package's installation writes, and /home (useradd -m): overlays as well.
  local path name
  for path in /usr /var/lib/dpkg /var/lib/systemd /var/cache/debconf /var/log /home; do
    [ -d "$path" ] || continue
    name=${path#/} name=${name//\//-}
    mkdir -p "$dir/$name-upper" "$dir/$name-work"
    mount -t overlay overlay -o "lowerdir=$path,upperdir=$dir/$name-upper,workdir=$dir/$name-work" "$path"
  done
  mkdir -p "$dir/lib-units"
  mount --bind "$dir/lib-units" /usr/lib/systemd/system
  mount --bind "$dir/etc-systemd" /etc/systemd/system
  mount --bind "$dir/tmp" /tmp
  mount --bind "$dir/var-tmp" /var/tmp

  # systemd writes its console to /dev/console, and so do the services (there is no
  # journal): a pty whose other end a relay copies to console.log. The relay outlives this shell as a child of systemd, and dies with it.
  rm -f "$dir/console.tty"  # a reboot's: the relay names the new pty
  python3 -c '
import os, sys
master, slave = os.openpty()
with open(sys.argv[2] + ".new", "w") as f:
    f.write(os.ttyname(slave))
os.rename(sys.argv[2] + ".new", sys.argv[2])
os.close(0); os.close(1); os.close(2)
with open(sys.argv[1], "ab", 0) as log:
    while True:
        try:
            data = os.read(master, 65536)
        except OSError:
            break
        if not data:
            break
        log.write(data.replace(b"\r", b""))
' "$dir/console.log" "$dir/console.tty" &
  for _ in $(seq 100); do [ -s "$dir/console.tty" ] && break; sleep 0.1; done
  console=$(cat "$dir/console.tty")
  mount --bind "$console" /dev/console

  umount -R /sys/fs/cgroup
  mount -t cgroup2 cgroup2 /sys/fs/cgroup
  if command -v ip >/dev/null; then ip link set lo up; fi
  # Without a shared root, LoadCredential= silently gives an empty directory.
  mount --make-rshared /
  set +e
  exec setpriv --bounding-set -sys_time,-sys_module,-sys_boot,-wake_alarm \
    env -i container=orvik-bed \
    SYSTEMD_UNIT_PATH="/etc/systemd/system:$dir/units:/usr/lib/systemd/system" \
    SYSTEMD_GENERATOR_PATH="$dir/empty" SYSTEMD_ENVIRONMENT_GENERATOR_PATH="$dir/empty" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    "$bed_systemd" --log-target=console --show-status=no --unit=bed.target
}

if [ "${BASH_SOURCE[0]}" = "$0" ] && [ "${1:-}" = --inner ]; then
  _bed_inner "$2"
  echo "the bed's first process failed" >&2
  exit 1
fi
