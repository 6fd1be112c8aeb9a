#!/usr/bin/env bash
# shellcheck disable=SC2016 # a check's eval expands its operands when it runs
# Where the key may be seen, and what an elevated caller can tell, in the systemd bed
# (scripts/lib/systemd-bed.sh): a poller running as nobody scans every /proc/PID/cmdline
# and /proc/PID/environ while helper install takes the key from standard input and from
# a file, re-installs keeping it, helperctl signs with it from standard input and from
# its environment, and helper --service run by hand reads it from standard input; it
# must find the key in none of them, and must find it in a control process that carries
# it in its arguments. Meanwhile: install's refused command lines (status 2, one line,
# nothing changed), the exit statuses of the table, the result file, --version and
# /version. Exit status 77 (skip) when the bed cannot run here. Every wait is bounded.
# Usage: key_exposure_e2e.sh HELPER SAMPLE_CORE HELPERCTL WORK_DIR
set -uo pipefail
helper_src=$(realpath "$1") core_src=$(realpath "$2") helperctl_src=$(realpath "$3") work=$(realpath -m "$4")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
# shellcheck source-path=SCRIPTDIR source=../../../scripts/lib/systemd-bed.sh
. "$root/scripts/lib/systemd-bed.sh"

reason=$(bed_skip_reason)
if [ -n "$reason" ]; then echo "SKIP: the systemd bed cannot run here: $reason"; exit 77; fi
command -v setpriv >/dev/null || { echo "SKIP: no setpriv"; exit 77; }

# shellcheck source=../../../scripts/lib/checks.sh
. "$root/scripts/lib/checks.sh"

poller_pid=''
finish() {
  trap '' INT TERM HUP PIPE
  [ -z "$poller_pid" ] || kill -TERM "$poller_pid" 2>/dev/null
  [ "$failures" -eq 0 ] || bed_report
  bed_down
}
trap finish EXIT
trap 'exit 130' INT TERM HUP PIPE
must() { check "$@" || exit 1; }

bed_up "$(bed_folder "$work")" || { echo "FAIL: the bed did not come up"; failures=1; exit 1; }
opt=$bed_dir/opt
install -d -m 0755 -o root -g root "$opt" "$opt/open" && chmod 0777 "$opt/open" &&
  install -m 0755 -o root -g root "$helper_src" "$opt/helper" &&
  install -m 0755 -o root -g root "$helper_src" "$opt/open/helper" &&
  install -m 0755 -o root -g root "$core_src" "$opt/sample_core" &&
  install -m 0755 -o root -g root "$helperctl_src" "$opt/helperctl" &&
  install -m 0644 "$here/key_poller.py" "$opt/key_poller.py" || { echo "FAIL: copying the programs"; exit 1; }
helper=$bed_inside/opt/helper helperctl=$bed_inside/opt/helperctl
key=$(openssl rand -hex 32) other=$(openssl rand -hex 32)
version=$(sed -nE 's/^project\(orvik VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
digest=$(bed_run "$helper" --core-sha256)

# The poller, as another user, on the host's /proc (which shows the bed's processes).
setpriv --reuid=65534 --regid=65534 --clear-groups --no-new-privs /usr/bin/python3 "$opt/key_poller.py" \
  <<<"$key" >"$bed_dir/poller.out" 2>&1 &
poller_pid=$!
must "the poller runs as nobody and has scanned once" waits grep -qx ready "$bed_dir/poller.out"
# The control: the key in a process's arguments for 2 s.
/usr/bin/python3 -c "import time; time.sleep(2)" "$key" orvik-control &
control_pid=$!

# Each helper run: its status in $s, its standard output and error in $work files.
run() { bed_run "$helper" "$@" >"$bed_dir/out" 2>"$bed_dir/err"; s=$?; }
said() { cat "$bed_dir/out" "$bed_dir/err"; }
err_is() { [ "$(wc -l <"$bed_dir/err")" -eq 1 ] && grep -q -- "^Error: $1" "$bed_dir/err"; }
ctl() { bed_run timeout 10 "$helperctl" --key-file - "$@" <<<"$key" 2>&1; }
signs() { ctl logs >/dev/null; }
show() { bed_run systemctl show -p "$2" --value "$1" 2>/dev/null; }
# What an install could change: the key, the units, the running service.
state() {
  { bed_run cat /etc/orvik/helper.key /etc/systemd/system/orvik-helper.socket \
      /etc/systemd/system/orvik-helper.service 2>&1; show orvik-helper.service MainPID; } | sha256sum
}

run --version
check "--version: exit 0, the release and the digest" \
  eval '[ "$s" -eq 0 ] && [ "$(said)" = "$(printf "helper %s\ncore_sha256 %s" "$version" "$digest")" ]'

started=$(date +%s%N)
run install --auth-key-file - <<<"$key"
echo "  (install took $((($(date +%s%N) - started) / 1000000)) ms)"
must "install --auth-key-file - (standard input): exit 0" [ "$s" -eq 0 ]
check "  one line, nothing else" [ "$(said)" = "Installed orvik-helper.service" ]
check "  the key signs" waits signs
check "helperctl with HELPER_AUTH_KEY signs" eval 'bed_run env -C / timeout 10 sh -c "HELPER_AUTH_KEY=\$(cat) \"\$0\" logs" "$helperctl" <<<"$key" >/dev/null'
answer=$(bed_run curl -s -m 5 -D "$bed_dir/headers" http://127.0.0.1:45678/version)
check "GET /version without a key: the release and the digest" \
  [ "$answer" = "{\"version\":\"$version\",\"core_sha256\":\"$digest\"}" ]
check "  as application/json" grep -qi '^content-type: application/json' "$bed_dir/headers"

# A key file: root's own (install runs as root), readable by root only.
install -m 0600 /dev/null "$opt/key" && printf '%s\n' "$key" >"$opt/key"
run install --auth-key-file "$bed_inside/opt/key"
check "install --auth-key-file FILE: exit 0" eval '[ "$s" -eq 0 ] && [ "$(said)" = "Installed orvik-helper.service" ]'
check "  the key signs" waits signs
main_before=$(show orvik-helper.service MainPID)
run install --keep-auth-key
check "install --keep-auth-key: exit 0" \
  eval '[ "$s" -eq 0 ] && [ "$(said)" = "Installed orvik-helper.service with the key it had" ]'
check "  the service was restarted" [ "$(show orvik-helper.service MainPID)" != "$main_before" ]
check "  and the kept key signs" waits signs

# Refused command lines: status 2, one "Error: " line naming the word, nothing changed.
printf '%s\n' "$(printf 'ab%.0s' $(seq 2049))" >"$opt/long" && chmod 0600 "$opt/long"
install -m 0640 /dev/null "$opt/shared" && printf '%s\n' "$key" >"$opt/shared"
install -m 0600 -o 65534 /dev/null "$opt/theirs" && printf '%s\n' "$key" >"$opt/theirs"
ln -sf "$bed_inside/opt/key" "$opt/link"
: >"$opt/exists"
before=$(state)
# The words refused alike on both systems (KEY: a key that is not the installed one),
# then this system's own.
while IFS='|' read -r label says args; do
  # shellcheck disable=SC2086 # the words of the case
  run ${args//KEY/$other}
  check "refused, $label: exit 2" [ "$s" -eq 2 ]
  check "  says: $says" err_is "$says"
  check "  and nothing on standard output" [ ! -s "$bed_dir/out" ]
done < <(cat "$(dirname "$0")/refused_install_words.txt" - <<EOF2
two key sources|give one key source|install --auth-key-file $bed_inside/opt/key --keep-auth-key
a key longer than the service reads|the auth key must be|install --auth-key-file $bed_inside/opt/long
a key file others may read|--auth-key-file: others may read or change the file (mode 640)|install --auth-key-file $bed_inside/opt/shared
a key file of another user|--auth-key-file: the file is owned by uid 65534|install --auth-key-file $bed_inside/opt/theirs
a link as the key file|--auth-key-file: the file is a symbolic link|install --auth-key-file $bed_inside/opt/link
a result file that exists|--result-file: the file cannot be made new: File exists|install --keep-auth-key --result-file $bed_inside/opt/exists
EOF2
)
check "none of them changed the key, the units or the service" [ "$(state)" = "$before" ]
check "  nor wrote into the existing result file" [ ! -s "$opt/exists" ]
check "  and none repeated the key" eval '! grep -qF "$other" "$bed_dir/err"'

run install --keep-auth-key --result-file "$bed_inside/opt/result"
check "--result-file: exit 0 and the same text as printed" \
  eval '[ "$s" -eq 0 ] && [ "$(cat "$opt/result")" = "$(said)" ] && [ -s "$opt/result" ]'
bed_run setpriv --reuid=65534 --regid=65534 --clear-groups "$helper" install --auth-key-file - <<<"$key" \
  >/dev/null 2>"$bed_dir/err"; s=$?
check "install as another user: exit 3" eval '[ "$s" -eq 3 ] && err_is "install must be run as root"'
bed_run "$bed_inside/opt/open/helper" install --keep-auth-key >/dev/null 2>"$bed_dir/err"; s=$?
check "install from a folder anyone may change: exit 4" \
  eval '[ "$s" -eq 4 ] && err_is "helper must be installed where only root can change it"'
check "  and the installation is as it was" eval 'waits signs'

run uninstall --result-file "$bed_inside/opt/uninstalled"
check "uninstall: exit 0" eval '[ "$s" -eq 0 ] && [ "$(cat "$opt/uninstalled")" = "Uninstalled orvik-helper.service" ]'
run uninstall
check "uninstall again: exit 7, was not installed" \
  eval '[ "$s" -eq 7 ] && [ "$(said)" = "orvik-helper.service was not installed" ]'
run install --keep-auth-key
check "--keep-auth-key with no key stored: exit 2" eval '[ "$s" -eq 2 ] && err_is "--keep-auth-key: no key is stored"'
check "  and nothing is installed" bed_run test ! -e /etc/systemd/system/orvik-helper.service

# The service by hand, the key on standard input; its PID as the bed sees it.
bed_run sh -c 'echo $$ >/run/by-hand.pid; exec "$0" --service --auth-key-file -' "$helper" <<<"$key" \
  >"$bed_dir/by-hand.out" 2>&1 &
check "helper --service --auth-key-file - serves signed requests" waits signs
service_pid=$(bed_run cat /run/by-hand.pid 2>/dev/null)
bed_run kill -TERM "${service_pid:-0}"
check "  and ends on SIGTERM" waits eval '! ctl ping >/dev/null'

wait "$control_pid"
kill -TERM "$poller_pid"
wait "$poller_pid"
poller_pid=''
scans=$(sed -n 's/^scans //p' "$bed_dir/poller.out")
echo "  (the poller made ${scans:-0} scans of every process)"
check "the poller found the key in the control's arguments" \
  grep -qx "found cmdline $control_pid python3 control" "$bed_dir/poller.out"
check "  and nowhere else" eval '! grep -q " leak$" "$bed_dir/poller.out"'
check "  it read no other user's environment" grep -qx "environ-readable 0" "$bed_dir/poller.out"
[ "$failures" -eq 0 ] || { cat "$bed_dir/poller.out"; exit 1; }
bed_down
rm -rf "$work" "$bed_dir"
