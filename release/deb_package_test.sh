#!/usr/bin/env bash
# shellcheck disable=SC2016 # a check's eval expands its operands when it runs
# The Debian package's life, in the systemd bed (scripts/lib/systemd-bed.sh: its own
# systemd, /etc, /usr and dpkg database): this tree's release layout packed twice by
# release/make_deb.sh (VERSION and a later build); dpkg -i of the first: the socket is
# enabled and listening, the keyless service answers ping and refuses signed requests
# without ever failing; the key given through standard input (helper install
# --auth-key-file -) is stored, no unit is written over the package's, and it signs
# start, logs and stop of the pinned sample core; dpkg -i of the second restarts the
# service and the key still signs; dpkg --purge removes the programs, the units, their
# enablement, the key and /etc/orvik. Exit status 77 (skip) when the bed or debhelper
# cannot run here. Every wait is a bounded poll.
# Usage: deb_package_test.sh BUILD VERSION UNIT_FILES SAMPLE_CORE WORK_DIR
set -uo pipefail
build=$(realpath "$1") version=$2 unit_files=$(realpath "$3") core_src=$(realpath "$4") work=$(realpath -m "$5")
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/lib/systemd-bed.sh
. "$root/scripts/lib/systemd-bed.sh"

reason=$(bed_skip_reason)
if [ -n "$reason" ]; then echo "SKIP: the systemd bed cannot run here: $reason"; exit 77; fi
for tool in dpkg-buildpackage dh lintian; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/setup installs it)"; exit 77; }
done
# shellcheck source=../scripts/lib/checks.sh
. "$root/scripts/lib/checks.sh"

report() {
  echo "--- the service's state"
  bed_run systemctl status --no-pager orvik-helper.socket orvik-helper.service 2>&1 | head -n 40
  bed_report
}
finish() {
  trap '' INT TERM HUP PIPE
  [ "$failures" -eq 0 ] || report
  bed_down
}
trap finish EXIT
trap 'exit 130' INT TERM HUP PIPE
must() { check "$@" || exit 1; }

rm -rf "$work"
mkdir -p "$work"
must "cmake --install lays out the release" eval 'cmake --install "$build" --prefix "$work/stage" >"$work/install.log" 2>&1'
second="$version+2"
for v in "$version" "$second"; do
  must "make_deb.sh builds orvik-helper_${v}_amd64.deb, lintian without errors" \
    eval '"$root/release/make_deb.sh" --stage "$work/stage" --unit-files "$unit_files" --version "$v" \
            --epoch 1700000000 --out "$work/debs" --work "$work/deb-$v" >"$work/deb-$v.log" 2>&1'
done
grep '^lintian: [EWIP]:' "$work/deb-$version.log" | sed 's/^/  /'

bed_up "$(bed_folder "$work")" || { echo "FAIL: the bed did not come up"; failures=1; exit 1; }
# A container image's policy-rc.d forbids maintainer scripts to start services; the bed
# is a booted machine, which has none (its /usr is an overlay: the host's stays).
bed_run rm -f /usr/sbin/policy-rc.d
mkdir -p "$bed_dir/debs" "$bed_dir/opt"
cp "$work/debs/"*.deb "$bed_dir/debs/"
install -m 0755 -o root -g root "$core_src" "$bed_dir/opt/sample_core"
# The client from the layout, which outlives the package's.
install -m 0755 -o root -g root "$work/stage/helperctl" "$bed_dir/opt/helperctl"
debs=$bed_inside/debs core=$bed_inside/opt/sample_core
helper=/usr/libexec/orvik/helper helperctl=$bed_inside/opt/helperctl
key=$(openssl rand -hex 32)

ctl() { bed_run timeout 10 env HELPER_AUTH_KEY="$key" "$helperctl" "$@" 2>&1; }
show() { bed_run systemctl show -p "$2" --value "$1" 2>/dev/null; }
is_active() { [ "$(bed_run systemctl is-active "$1" 2>/dev/null)" = "$2" ]; }
ping_answers() { [[ $(bed_run timeout 10 "$helperctl" ping 2>/dev/null) =~ ^[0-9a-f]{64}$ ]]; }
ping_refused() { bed_run timeout 10 "$helperctl" ping >/dev/null 2>&1; [ $? -eq 2 ]; }
logs_have() { local out; out=$(ctl logs); grep -qF -- "$1" <<<"$out"; }
refused_401() { local out; out=$(ctl logs); [ $? -eq 1 ] && grep -qF "HTTP status 401" <<<"$out"; }
hint_says_keyless() { local out; out=$(ctl logs); grep -qF "installed without a key" <<<"$out" || { echo "$out"; false; }; }
no_orvik_in() { [ -z "$(bed_run find "$@" -name 'orvik-helper*' 2>/dev/null)" ]; }
installed_version() { bed_run dpkg-query -W -f '${Version}' orvik-helper 2>/dev/null; }
main_pid_changed() { local p; p=$(show orvik-helper.service MainPID); [ "${p:-0}" -ne 0 ] && [ "$p" != "$1" ]; }

out=$(bed_run dpkg -i "$debs/orvik-helper_${version}_amd64.deb" 2>&1); s=$?
must "dpkg -i installs the package" eval '[ "$s" -eq 0 ] || { echo "$out"; false; }'
check "  $helper is in the bed" bed_run test -x "$helper"
check "  and not on the host" [ ! -e /usr/libexec/orvik ]
check "  the units are in /lib/systemd/system" bed_run test -f /lib/systemd/system/orvik-helper.service
check "the socket is enabled" [ "$(bed_run systemctl is-enabled orvik-helper.socket 2>/dev/null)" = enabled ]
check "  and listening" waits is_active orvik-helper.socket active
check "without a key, ping answers" waits ping_answers
for _ in 1 2 3 4 5 6 7; do refused_401 || break; done
check "  signed requests are refused (401), seven in a row" refused_401
check "  helperctl's hint names a service without a key" hint_says_keyless
check "  the service keeps serving, never failed" eval 'is_active orvik-helper.service active &&
  [ "$(show orvik-helper.service NRestarts)" = 0 ]'
check "  the socket is still listening" is_active orvik-helper.socket active

out=$(printf '%s\n' "$key" | bed_run "$helper" install --auth-key-file - 2>&1); s=$?
[ -z "$out" ] || printf '%s\n' "$out" | sed 's/^/  install: /'
must "helper install --auth-key-file - (the key on standard input) exits 0" [ "$s" -eq 0 ]
check "  no unit is written over the package's" no_orvik_in /etc/systemd/system -maxdepth 1
check "  the key file is root's alone" [ "$(bed_run stat -c '%a %U' /etc/orvik/helper.key 2>/dev/null)" = "600 root" ]
check "the key signs" waits eval 'ctl logs >/dev/null'
out=$(ctl start "$core" deb-first); s=$?
check "signed start of the pinned core answers success" eval '[ "$s" -eq 0 ] && [ -z "$out" ]'
check "  its lines are in logs" waits logs_have "arg=deb-first"
check "stop answers success" eval 'ctl stop >/dev/null'

old_main=$(show orvik-helper.service MainPID)
out=$(bed_run dpkg -i "$debs/orvik-helper_${second}_amd64.deb" 2>&1); s=$?
check "dpkg -i of the next build upgrades" eval '[ "$s" -eq 0 ] && [ "$(installed_version)" = "$second" ] ||
  { echo "$out"; false; }'
check "  the service was restarted" waits main_pid_changed "$old_main"
check "  the socket listens" waits is_active orvik-helper.socket active
check "  the key still signs" waits eval 'ctl logs >/dev/null'

out=$(bed_run dpkg --purge orvik-helper 2>&1); s=$?
check "dpkg --purge removes the package" eval '[ "$s" -eq 0 ] && [ -z "$(installed_version)" ] || { echo "$out"; false; }'
check "  the programs are gone" bed_run test ! -e /usr/libexec/orvik
check "  the units and their enablement are gone" no_orvik_in /lib/systemd/system /etc/systemd/system \
  /var/lib/systemd/deb-systemd-helper-enabled
check "  the key and /etc/orvik are gone" bed_run test ! -e /etc/orvik
check "  systemd knows no such unit" [ "$(show orvik-helper.socket LoadState)" = not-found ]
check "  the port is closed" waits ping_refused
[ "$failures" -eq 0 ] || exit 1
bed_down
rm -rf "$work" "$bed_dir"
