#!/usr/bin/env bash
# shellcheck disable=SC2016 # a check's eval expands its operands when it runs
# An upgrade of helper as a systemd service, as the README tells a vendor, in a systemd
# bed (scripts/lib/systemd-bed.sh): version A installed with a key from a file, its
# core started through helperctl; version B renamed over A's file (never written into
# it) while A runs; `helper install --keep-auth-key` run from B: the service is
# version B (/version), the key A stored is unchanged and still signs, A's core has
# ended and no core runs. Then uninstall, after which --keep-auth-key has nothing to
# keep (2, nothing installed). Exit status 77 (skip) when the bed cannot run here.
# Every wait is a bounded poll.
# Usage: systemd_upgrade_e2e.sh HELPER VERSION HELPER_B VERSION_B SAMPLE_CORE HELPERCTL WORK_DIR
set -uo pipefail
helper_src=$(realpath "$1") version_a=$2 helper_b_src=$(realpath "$3") version_b=$4
core_src=$(realpath "$5") helperctl_src=$(realpath "$6") work=$(realpath -m "$7")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bed_helper.sh
. "$here/bed_helper.sh"
bed_helper_begin "$work"

helper=$(bed_opt "$helper_src" helper) && core=$(bed_opt "$core_src" sample_core) &&
  bed_helperctl=$(bed_opt "$helperctl_src" helperctl) || { echo "FAIL: copying the programs"; failures=1; exit 1; }
digest=$(bed_run "$bed_helperctl" digest "$core" | tr -d '\n')
keyfile=$bed_dir/admin.key
(umask 077 && openssl rand -hex 32 >"$keyfile")

version_is() {
  [ "$(bed_run curl -s -m 5 http://127.0.0.1:45678/version)" = "{\"version\":\"$1\",\"core_sha256\":\"$digest\"}" ]
}
main_pid() { bed_run systemctl show -p MainPID --value orvik-helper.service 2>/dev/null; }
ctl() { bed_ctl "$keyfile" root "$@"; }
logs_have() { ctl logs | grep -qF -- "$1"; }
# A PID as the host sees it (the core's, from its cgroup), one as the bed does (systemd's).
gone() { ! kill -0 "$1" 2>/dev/null; }
gone_in_bed() { bed_run test ! -e "/proc/$1"; }
no_core_runs() { [ -z "$(bed_core_pids)" ]; }
stored_key_digest() { bed_run sha256sum /etc/orvik/helper.key 2>/dev/null; }

out=$(bed_run "$helper" install --auth-key-file "$bed_inside/admin.key" 2>&1); s=$?
[ -z "$out" ] || printf '%s\n' "$out" | sed 's/^/  install: /'
must "version A installs with the key from a file" [ "$s" -eq 0 ]
check "ping answers the pinned digest" waits bed_pinned "$digest"
check "/version names A" version_is "$version_a"
out=$(ctl start "$core" upgrade-a); s=$?
check "A starts the core" eval '[ "$s" -eq 0 ] && [ -z "$out" ]'
check "  its lines are in the logs" waits logs_have arg=upgrade-a
core_pid=$(bed_core_pids | head -n 1)
check "  it runs in the core's cgroup" [ -n "$core_pid" ]
a_pid=$(main_pid) stored=$(stored_key_digest)

# B beside A in the same folder, then renamed over it: the running A keeps its file.
a_inode=$(stat -c %i "$bed_dir/opt/helper")
install -m 0755 -o root -g root "$helper_b_src" "$bed_dir/opt/.helper.new" &&
  mv -f "$bed_dir/opt/.helper.new" "$bed_dir/opt/helper"
check "B is renamed into A's place (a new file, not a write into A's)" \
  [ "$(stat -c %i "$bed_dir/opt/helper")" != "$a_inode" ]
check "  while A still serves" eval '[ "$(main_pid)" = "$a_pid" ] && version_is "$version_a"'

out=$(bed_run "$helper" install --keep-auth-key 2>&1); s=$?
[ -z "$out" ] || printf '%s\n' "$out" | sed 's/^/  install --keep-auth-key: /'
must "install --keep-auth-key from B exits 0" [ "$s" -eq 0 ]
check "/version names B" waits version_is "$version_b"
check "the service is a new process" eval '[ "$(main_pid)" != "$a_pid" ] && [ "$(main_pid)" != 0 ]'
check "A's process has ended" waits gone_in_bed "$a_pid"
check "A's core has ended with it" waits gone "${core_pid:-0}"
check "  and no core runs" waits no_core_runs
# systemd's console: A ended by itself when asked, not killed after a time-out.
check "A stopped cleanly" grep -qF "orvik-helper.service: Deactivated successfully." "$bed_dir/console.log"
check "  without a kill or a failure" \
  eval '! grep -E "orvik-helper.service: (State .* timed out|Failed with result|Main process exited, code=killed)" "$bed_dir/console.log"'
check "the stored key is unchanged" [ "$(stored_key_digest)" = "$stored" ]
check "the key A stored still signs" eval 'ctl logs >/dev/null'
out=$(ctl start "$core" upgrade-b); s=$?
check "B starts the core" eval '[ "$s" -eq 0 ] && waits logs_have arg=upgrade-b'

out=$(bed_run "$helper" uninstall 2>&1); s=$?
check "uninstall exits 0" [ "$s" -eq 0 ]
check "  the core has ended" waits no_core_runs
out=$(bed_run "$helper" install --keep-auth-key 2>&1); s=$?
[ -z "$out" ] || printf '%s\n' "$out" | sed 's/^/  install --keep-auth-key: /'
check "install --keep-auth-key with no key stored: 2" [ "$s" -eq 2 ]
check "  with an error line" grep -q '^Error: ' <<<"$out"
check "  and nothing installed" eval '[ ! -e "$bed_dir/etc-systemd/orvik-helper.service" ] && bed_run test ! -e /etc/orvik/helper.key'

[ "$failures" -eq 0 ] || exit 1
bed_down
rm -rf "$work" "$bed_dir"
