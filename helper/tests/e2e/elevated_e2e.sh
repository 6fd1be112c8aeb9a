#!/usr/bin/env bash
# shellcheck disable=SC2016 # a check's eval expands its operands when it runs
# An app's life cycle of helper.exe under Wine's SCM, every step run as an app runs it:
# elevated through ShellExecuteExW and "runas" (elevated_helper.exe), the key in a file
# only the app's user may read, the outcome read from the exit status and the result
# file. Install with a key; the refusals that must change nothing (an existing result
# file, two key sources, keeping a key when none is stored); an upgrade: version A runs
# a core started through helperctl, the app stops the service, puts version B in A's
# place and runs `install --keep-auth-key`: /version names B, the old key still signs,
# no core is left; removal, and removal again. Meanwhile another user scans every
# process's command line and environment on the host (Wine's processes show their
# Windows command lines there) and finds the key only in a control process that
# carries it in its arguments. Serialised (one service, the fixed port). Every wait is a
# bounded poll.
# Usage: elevated_e2e.sh HELPER_EXE VERSION HELPER_B_EXE VERSION_B ELEVATED_HELPER_EXE SAMPLE_CORE_EXE
#          NATIVE_HELPERCTL WORK_DIR
set -uo pipefail
helper_exe=$1 version_a=$2 helper_b_exe=$3 version_b=$4 elevated_exe=$5 core_exe=$6 helperctl=$7 work=$8
root=$(cd "$(dirname "$0")/../../.." && pwd)
# shellcheck source-path=SCRIPTDIR/../../.. source=scripts/lib/wine-service.sh
. "$root/scripts/lib/wine-service.sh"
# shellcheck source=key_poller.sh
. "$root/helper/tests/e2e/key_poller.sh"

[ -x "$helperctl" ] || { echo "FAIL: no native helperctl at $helperctl (build the linux preset first)"; exit 1; }
helper='C:\orvik\helper.exe'
core='C:\orvik\sample_core.exe'
core_re='^C:\\orvik\\sample_core\.exe'
service_re='^C:\\orvik\\helper\.exe --service'
# elevated STATUS TEXT WORD...: helper.exe's words run as an app runs them; its report
# (status and result text) indented under the check's line.
elevated() {
  local out s
  out=$(ws_wine 'C:\orvik\elevated_helper.exe' "$helper" "$@" <"$work/key" 2>&1 | tr -d '\r'); s=$?
  printf '%s\n' "$out" | sed 's/^/    /'
  return "$s"
}
stored_key() { ws_wine reg query 'HKLM\SOFTWARE\OrvikHelperService' /v AuthKey 2>/dev/null | tr -d '\r' | awk '$1 == "AuthKey" { print $3 }'; }
ctl() { "$helperctl" --key-file - "$@" <"$work/key" 2>&1; }
signs() { ctl logs >/dev/null; }
logs_contain() { ctl logs | grep -qF -- "$1"; }
version_is() { [ "$(curl -s -m 5 "$ws_url/version")" = "{\"version\":\"$1\",\"core_sha256\":\"$digest\"}" ]; }

ws_e2e_begin "$work" "$helper_exe"
cp "$core_exe" "$WINEPREFIX/drive_c/orvik/sample_core.exe"
cp "$elevated_exe" "$WINEPREFIX/drive_c/orvik/elevated_helper.exe"
digest=$("$helperctl" digest "$core_exe" | tr -d '\n')
(umask 077 && openssl rand -hex 32 >"$work/key")

trap 'poller_stop >/dev/null; ws_e2e_end' EXIT
ws_check "another user scans every process" poller_start "$work/key" "$work/poller.out"
poller_control "$work/key"

ws_check "uninstall with nothing installed: 7, and the result file says so" \
  elevated 7 "OrvikHelperService was not installed" uninstall @result
if ! ws_wait_port_free "$ws_port" 30; then
  ws_fail "local port $ws_port is free within 30 s"
  exit 1
fi
ws_check "install, the key in a file: 0, and the result file says so" \
  elevated 0 "Installed OrvikHelperService" install @key @result
ws_check "the key store holds the app's key" [ "$(stored_key)" = "$(cat "$work/key")" ]
ws_check "the service answers a request signed with it" ws_poll 80 signs
ws_check "a result file that exists already: 2, left as it was" \
  elevated 2 "left by someone else" install @key @result-exists
ws_check "two key sources: 2" elevated 2 "Error: *" install @key --keep-auth-key @result
ws_check "  and the service still signs with the key" ws_poll 80 signs

# The upgrade: A runs a core; the app stops the service, replaces helper.exe, and
# re-registers it with the stored key.
ws_check "/version names A" version_is "$version_a"
r=$(ctl start "$core" upgrade-a); s=$?
ws_check "A starts the core" [ "$s" -eq 0 -a -z "$r" ]
ws_check "  which runs" ws_poll 40 ws_running "$core_re"
ws_wine sc stop OrvikHelperService >/dev/null 2>&1
ws_check "the app stops the service" ws_poll 80 ws_state_is STOPPED
ws_check "  the core has ended with it" ws_poll 40 ws_not_running "$core_re"
ws_check "  and so has the service's process" ws_poll 40 ws_not_running "$service_re"
ws_check "B is put in A's place" cp "$helper_b_exe" "$WINEPREFIX/drive_c/orvik/helper.exe"
ws_check "install --keep-auth-key: 0" elevated 0 "Installed OrvikHelperService*" install --keep-auth-key @result
ws_check "/version names B" ws_poll 80 version_is "$version_b"
ws_check "the old key still signs" signs
ws_check "the key store holds it still" [ "$(stored_key)" = "$(cat "$work/key")" ]
ws_check "no core runs" ws_not_running "$core_re"
r=$(ctl start "$core" upgrade-b); s=$?
ws_check "B starts the core" eval '[ "$s" -eq 0 ] && ws_poll 40 logs_contain arg=upgrade-b'

ws_check "uninstall: 0, and the result file says so" \
  elevated 0 "Uninstalled OrvikHelperService" uninstall @result
ws_check "  the core has ended" ws_poll 40 ws_not_running "$core_re"
ws_check "  the key store is empty" [ -z "$(stored_key)" ]
ws_check "install --keep-auth-key with no key stored: 2" \
  elevated 2 "Error: *" install --keep-auth-key @result
ws_check "  and installs nothing" [ -z "$(ws_service_state)" ]
ws_check "uninstall again: 7" elevated 7 "OrvikHelperService was not installed" uninstall @result

poller_stop
ws_check "the other user found the key in the control's arguments and nowhere else" poller_found_only_control

ws_e2e_result
