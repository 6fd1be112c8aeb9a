#!/usr/bin/env bash
# shellcheck disable=SC2016 # a check's eval expands its operands when it runs
# End to end under Wine's SCM: helper.exe installed as a service in a private prefix,
# driven over 127.0.0.1:45678 with curl and the native helperctl. The key goes in on
# standard input or in a file, and a poller running as nobody scans every process's
# command line meanwhile (Wine shows a program's Windows command line there): it must
# find the key only in a control program that carries it. Install's refused command
# lines, the exit statuses, the result file, --version and /version. Serialised (one
# service, one fixed port). Every wait is a bounded poll.
# Usage: service_e2e.sh HELPER_EXE SAMPLE_CORE_EXE NATIVE_HELPERCTL WORK_DIR
set -uo pipefail
helper_exe=$1 core_exe=$2 helperctl=$3 work=$4
root=$(cd "$(dirname "$0")/../../.." && pwd)
# shellcheck source-path=SCRIPTDIR/../../.. source=scripts/lib/wine-service.sh
. "$root/scripts/lib/wine-service.sh"

[ -x "$helperctl" ] || { echo "FAIL: no native helperctl at $helperctl (build the linux preset first)"; exit 1; }
key=$(openssl rand -hex 16)  # 16 bytes, the shortest key install takes; fresh, so no other test holds it
key32=$key$key                        # 32 bytes
helper='C:\orvik\helper.exe'
core='C:\orvik\sample_core.exe'
ctl() { HELPER_AUTH_KEY=$key "$helperctl" "$@" 2>&1; }
stored_key() { ws_wine reg query 'HKLM\SOFTWARE\OrvikHelperService' /v AuthKey 2>/dev/null | tr -d '\r' | awk '$1 == "AuthKey" { print $3 }'; }
store_gone() { ! ws_wine reg query 'HKLM\SOFTWARE\OrvikHelperService' >/dev/null 2>&1; }
logs_contain() { ctl logs | grep -qF -- "$1"; }
refused() { [ "$1" -eq 1 ] && grep -q 'status 401' <<<"$2"; }
# says FILE LINE: FILE holds exactly LINE and its line feed.
says() { cmp -s "$1" <(printf '%s\n' "$2"); }
core_re='^C:\\orvik\\sample_core\.exe'
service_re='^C:\\orvik\\helper\.exe --service'

ws_e2e_begin "$work" "$helper_exe"
cp "$core_exe" "$WINEPREFIX/drive_c/orvik/sample_core.exe"
digest=$("$helperctl" digest "$core_exe" | tr -d '\n')
version=$(sed -nE 's/^project\(orvik VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
orvik=$WINEPREFIX/drive_c/orvik
# run ARGS... [<INPUT]: helper.exe, its status in $s, its output in $work/out and err.
run() { ws_wine "$helper" "$@" >"$work/out" 2>"$work/err"; s=$?; }
said() { cat "$work/out" "$work/err"; }
err_is() { [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q -- "^Error: $1" "$work/err"; }

# Another user's view of every process's command line, from the first install on.
setpriv --reuid=65534 --regid=65534 --clear-groups --no-new-privs /usr/bin/python3 "$root/helper/tests/e2e/key_poller.py" \
  <<<"$key$key" >"$work/poller.out" 2>&1 &
poller_pid=$!
trap 'kill -TERM "$poller_pid" 2>/dev/null; ws_e2e_end' EXIT
ws_check "the poller runs as nobody and has scanned once" ws_poll 100 grep -qx ready "$work/poller.out"
# The control: a Wine program whose command line carries the key for a while.
ws_wine cmd /c "ping -n 3 127.0.0.1 >nul & rem orvik-control $key$key" >/dev/null 2>&1

# Modes that must not touch the SCM.
ws_wine "$helper" --core-sha256 >"$work/digest.out"
ws_check "--core-sha256 prints exactly 65 bytes" [ "$(wc -c <"$work/digest.out")" -eq 65 ]
ws_check "--core-sha256 prints the sample core's digest" [ "$(cat "$work/digest.out")" = "$digest" ]
ws_wine "$helper" install --core-sha256 >/dev/null
ws_check "--core-sha256 touches nothing, even after install" [ -z "$(ws_service_state)" ]
ws_wine "$helper" uninstall >"$work/uninstall.out"; s=$?
ws_check "uninstall with nothing installed exits 7" [ "$s" -eq 7 ]
ws_check "and says so" says "$work/uninstall.out" "OrvikHelperService was not installed"
run --version
ws_check "--version exits 0 and prints the release and the digest" \
  eval '[ "$s" -eq 0 ] && [ "$(said)" = "$(printf "helper %s\ncore_sha256 %s" "$version" "$digest")" ]'
ws_check "--version touches nothing" [ -z "$(ws_service_state)" ]
# A key nobody should install: empty, not hexadecimal, odd, 15 bytes. Refused before the
# SCM is reached, with one line that says what a key must be.
for bad in "" xyz "${key}0" "${key:2}"; do
  ws_wine "$helper" install --auth-key-file - <<<"$bad" >"$work/bad.out" 2>"$work/bad.err"; s=$?
  ws_check "install with the key '$bad' exits 2" [ "$s" -eq 2 ]
  ws_check "and says what a key must be" \
    grep -q '^Error: the auth key must be an even number of hexadecimal digits (0-9, a-f, A-F), at least 32 (16 bytes), at most 4096; ' \
    "$work/bad.err"
  ws_check "in one line, nothing on stdout" [ "$(wc -l <"$work/bad.err")" -eq 1 -a ! -s "$work/bad.out" ]
done
ws_check "the refused keys registered and stored nothing" [ -z "$(ws_service_state)" -a -z "$(stored_key)" ]
ws_wine "$helper" INSTALL --auth-key 00000000000000000000000000000000 >/dev/null 2>&1
ws_check "INSTALL installs nothing" [ -z "$(ws_service_state)" -a -z "$(stored_key)" ]
# From a folder that everyone may change (Wine reports mode 0777 as Everyone with write):
# refused before the SCM is reached.
mkdir -p "$WINEPREFIX/drive_c/open" && chmod 777 "$WINEPREFIX/drive_c/open"
cp "$helper_exe" "$WINEPREFIX/drive_c/open/helper.exe"
ws_wine 'C:\open\helper.exe' install --auth-key-file - <<<"$key" >/dev/null 2>"$work/open.err"; s=$?
ws_check "install from a folder everyone may change exits 4" [ "$s" -eq 4 ]
ws_check "its error says where helper.exe must be" \
  grep -q '^Error: helper.exe must be installed where only administrators can change it' "$work/open.err"
ws_check "and registers nothing" [ -z "$(ws_service_state)" -a -z "$(stored_key)" ]
rm -rf "$WINEPREFIX/drive_c/open"

# Refused command lines: status 2, one line naming the word, nothing registered.
other=ffeeddccbbaa99887766554433221100
printf '%s\n' "$key" >"$orvik/key" && chmod 0600 "$orvik/key"
printf '%s\n' "$key" >"$orvik/shared" && chmod 0644 "$orvik/shared"
printf '%s\n' "$(printf 'ab%.0s' $(seq 2049))" >"$orvik/long" && chmod 0600 "$orvik/long"
: >"$orvik/exists"
# The words refused alike on both systems (KEY: a key that is not the installed one),
# then this system's own.
while IFS='|' read -r label says args; do
  # shellcheck disable=SC2086 # the words of the case
  run ${args//KEY/$other}
  ws_check "refused, $label: exit 2" [ "$s" -eq 2 ]
  ws_check "  says: $says" err_is "$says"
done < <(cat "$(dirname "$0")/refused_install_words.txt" - <<EOF2
two key sources|give one key source|install --auth-key-file C:\orvik\key --keep-auth-key
a key longer than the service reads|the auth key must be|install --auth-key-file C:\orvik\long
a key file everyone may read|--auth-key-file: the file lets S-1-1-0 read or change it|install --auth-key-file C:\orvik\shared
a result file that exists|--result-file: the file cannot be made new|install --auth-key-file C:\orvik\key --result-file C:\orvik\exists
--keep-auth-key with no key stored|--keep-auth-key: no key is stored|install --keep-auth-key
EOF2
)
ws_check "none of them registered or stored anything" [ -z "$(ws_service_state)" -a -z "$(stored_key)" ]
ws_check "  nor wrote into the existing result file" [ ! -s "$orvik/exists" ]

# Installed with a key: the API, signed by helperctl. First, the port must be free.
if ! ws_wait_port_free "$ws_port" 30; then
  ws_fail "local port $ws_port is free within 30 s"
  exit 1
fi
ws_wine "$helper" install --auth-key-file - <<<"$key" >"$work/install.out" 2>"$work/install.err"; s=$?
ws_check "install --auth-key-file - with 16 bytes exits 0" [ "$s" -eq 0 ]
ws_check "and prints exactly its one line" says "$work/install.out" "Installed OrvikHelperService"
ws_check "and nothing on stderr" [ ! -s "$work/install.err" ]
ws_check "the service is RUNNING" ws_state_is RUNNING
ws_check "the key store holds the key" [ "$(stored_key)" = "$key" ]
ws_check "ping answers after install" ws_poll 80 ws_ping_answers
ws_check "ping (curl) is the built-in digest" [ "$(curl -s -m 5 "$ws_url/ping")" = "$digest" ]
# SOMAXCONN_HINT(4096): Wine hands it to the host's listen, which the kernel caps.
somaxconn=$(cat /proc/sys/net/core/somaxconn)
ws_check "the listener's backlog is 4096 as the kernel caps it" \
  [ "$(ss -Hltn 'sport = :45678' | awk '{print $3}')" = $((somaxconn < 4096 ? somaxconn : 4096)) ]
answer=$(curl -s -m 5 -D "$work/headers" "$ws_url/version")
ws_check "GET /version without a key: the release and the digest" \
  [ "$answer" = "{\"version\":\"$version\",\"core_sha256\":\"$digest\"}" ]
ws_check "  as application/json" grep -qi '^content-type: application/json' "$work/headers"
r=$(ctl start "$core" e2e-arg); s=$?
ws_check "signed start answers 200 with an empty body" [ "$s" -eq 0 -a -z "$r" ]
ws_check "the core runs" ws_poll 40 ws_running "$core_re"
ws_check "logs show the core's standard error" ws_poll 40 logs_contain "arg=e2e-arg"
r=$(ctl start -- "$core" --print-env-names); s=$?
ws_check "a core that lists its environment starts" [ "$s" -eq 0 -a -z "$r" ]
ws_check "its list is complete" ws_poll 40 logs_contain "env-end"
ws_check "the key never reaches the core" eval '! ctl logs | grep -qi "^env=HELPER_AUTH_KEY"'
ws_check "signed routes still pass once the key left the environment" eval 'ctl logs >/dev/null'
r=$(ctl priority sample_core.exe on); s=$?
ws_check "priority on the core answers OK" [ "$s" -eq 0 -a "$r" = OK ]
r=$(ctl stop); s=$?
ws_check "stop answers 200 with an empty body" [ "$s" -eq 0 -a -z "$r" ]
ws_check "stop ended the core" ws_poll 40 ws_not_running "$core_re"

# The SCM's stop control ends the core and the service.
ctl start "$core" scm-stop >/dev/null
ws_check "the core runs again" ws_poll 40 ws_running "$core_re"
ws_wine sc stop OrvikHelperService >/dev/null 2>&1
ws_check "an SCM stop brings the service to STOPPED" ws_poll 80 ws_state_is STOPPED
ws_check "the SCM stop ended the core" ws_poll 40 ws_not_running "$core_re"
ws_check "the SCM stop ended the service process" ws_poll 40 ws_not_running "$service_re"
ws_check "nothing listens after the SCM stop" ws_ping_silent

# Re-installation over a running instance.
ws_wine sc start OrvikHelperService >/dev/null 2>&1
ws_check "the service starts again" ws_poll 80 ws_ping_answers
printf '%s\n' "$key32" >"$orvik/key32" && chmod 0600 "$orvik/key32"
ws_wine "$helper" install --auth-key-file 'C:\orvik\key32' --result-file 'C:\orvik\result' \
  >"$work/install32.out" 2>"$work/install32.err"; s=$?
ws_check "install again over a running instance, with 32 bytes from a file, exits 0" [ "$s" -eq 0 ]
ws_check "  its result file holds what it printed" cmp -s "$orvik/result" "$work/install32.out"
ws_check "and prints exactly its one line" says "$work/install32.out" "Installed OrvikHelperService"
ws_check "and nothing on stderr" [ ! -s "$work/install32.err" ]
ws_check "the key store holds the new key" [ "$(stored_key)" = "$key32" ]
ws_check "the new instance answers a request signed with it" \
  ws_poll 80 eval 'HELPER_AUTH_KEY=$key32 "$helperctl" logs >/dev/null 2>&1'

# An upgrade keeps the key: re-registered, the same key signs.
run install --keep-auth-key
ws_check "install --keep-auth-key exits 0" \
  eval '[ "$s" -eq 0 ] && [ "$(said)" = "Installed OrvikHelperService with the key it had" ]'
ws_check "  the key store holds the key it had" [ "$(stored_key)" = "$key32" ]
ws_check "  which signs" ws_poll 80 eval 'HELPER_AUTH_KEY=$key32 "$helperctl" logs >/dev/null 2>&1'

# A re-install changes the registration in place: the settings the SCM keeps (under the
# Services key; Wine's sc has neither qc nor a working config) name the program that
# ran install, with the install's settings over what was written there meanwhile.
svc_key='HKLM\System\CurrentControlSet\Services\OrvikHelperService'
setting() { ws_wine reg query "$svc_key" /v "$1" 2>/dev/null | tr -d '\r' | sed -nE "s/^ +$1 +REG_[A-Z_]+ +//p"; }
settings_are() {
  local now
  now="$(setting ImagePath)|$(setting DisplayName)|$(setting Start)|$(setting ErrorControl)"
  [ "$now" = "$1" ] || { echo "  settings: $now"; false; }
}
ws_wine reg add "$svc_key" /v DisplayName /d "Orvik Old" /f >/dev/null 2>&1
ws_wine reg add "$svc_key" /v Start /t REG_DWORD /d 3 /f >/dev/null 2>&1
ws_check "the settings written over" settings_are 'C:\orvik\helper.exe --service|Orvik Old|0x3|0x1'
mkdir -p "$WINEPREFIX/drive_c/orvik2" && cp "$orvik/helper.exe" "$WINEPREFIX/drive_c/orvik2/helper.exe"
ws_wine 'C:\orvik2\helper.exe' install --keep-auth-key >/dev/null 2>&1; s=$?
ws_check "install from another folder over a running service exits 0" [ "$s" -eq 0 ]
ws_check "  the registration names it, with the install's settings" \
  settings_are 'C:\orvik2\helper.exe --service|Orvik Helper Service|0x2|0x1'
ws_check "  and it serves, the key it had signing" \
  ws_poll 80 eval 'HELPER_AUTH_KEY=$key32 "$helperctl" logs >/dev/null 2>&1'
ws_check "  from there" ws_running '^C:\\orvik2\\helper\.exe --service'
# A failed change (ChangeServiceConfigW) is not provoked here: Wine's SCM takes a display
# name that another service has as its name, which Windows refuses. The recording fake
# shows what such a failure leaves.
run install --keep-auth-key
ws_check "installed back in its own folder" \
  eval '[ "$s" -eq 0 ] && settings_are "C:\\orvik\\helper.exe --service|Orvik Helper Service|0x2|0x1"'
ws_check "  and serving" ws_poll 80 ws_running "$service_re"

# Installed without a key: every signed request is refused, ping still answers.
ws_wine "$helper" install >"$work/install-nokey.out"; s=$?
ws_check "install without a key exits 0" [ "$s" -eq 0 ]
ws_check "and says that every signed request will be refused" says "$work/install-nokey.out" \
  "Installed OrvikHelperService without a key: every signed request will be refused"
ws_check "the key store is empty" [ -z "$(stored_key)" ]
ws_check "ping answers without a key" ws_poll 80 ws_ping_answers
for request in "start $core refused" "stop" "logs" "priority sample_core.exe on"; do
  # shellcheck disable=SC2086
  r=$(ctl $request); s=$?
  ws_check "without a key, $request is refused (401)" refused "$s" "$r"
done
ws_check "the refused start launched nothing" ws_not_running "$core_re"

# The placement is checked again at each start: a folder opened to everyone after
# install keeps the service from serving, with one line in the error log.
refusal='service error: refused to serve: helper.exe must be installed where only administrators can change it'
ws_wine sc stop OrvikHelperService >/dev/null 2>&1
ws_check "the service stops before its folder is opened" ws_poll 80 ws_state_is STOPPED
chmod 777 "$WINEPREFIX/drive_c/orvik"
ws_wine sc start OrvikHelperService >/dev/null 2>&1
ws_check "a start from a folder everyone may change logs why it refused to serve" \
  ws_poll 80 ws_error_log_has "$refusal"
ws_check "and the service ends STOPPED" ws_poll 80 ws_state_is STOPPED
ws_check "with the service-specific exit code" [ "$(ws_exit_code)" = 1066 ]
ws_check "nothing listens from that folder" ws_ping_silent
chmod 755 "$WINEPREFIX/drive_c/orvik"
ws_wine sc start OrvikHelperService >/dev/null 2>&1
ws_check "the folder closed again, the service serves" ws_poll 80 ws_ping_answers

# Removal.
ws_wine "$helper" install --auth-key-file - <<<"$key" >/dev/null
ws_wine "$helper" uninstall --result-file 'C:\orvik\uninstalled' >"$work/uninstall.out"; s=$?
ws_check "uninstall exits 0" [ "$s" -eq 0 ]
ws_check "and says so" says "$work/uninstall.out" "Uninstalled OrvikHelperService"
ws_check "  in its result file too" cmp -s "$orvik/uninstalled" "$work/uninstall.out"
ws_check "uninstall empties the key store" store_gone
ws_check "the service is gone" [ -z "$(ws_service_state)" ]
ws_check "nothing listens after uninstall" ws_poll 40 ws_ping_silent

kill -TERM "$poller_pid" && wait "$poller_pid"
echo "  (the poller made $(sed -n 's/^scans //p' "$work/poller.out") scans of every process)"
ws_check "the poller found the key in the control's command line" \
  grep -q '^found cmdline [0-9]* cmd.exe control$' "$work/poller.out"
ws_check "  and nowhere else" eval '! grep -q " leak$" "$work/poller.out"'
ws_check "  it read no other user's environment" grep -qx "environ-readable 0" "$work/poller.out"
[ "$ws_failures" -eq 0 ] || sed 's/^/  poller: /' "$work/poller.out"

ws_e2e_result
