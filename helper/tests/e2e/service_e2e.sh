#!/usr/bin/env bash
# End to end under Wine's SCM: helper.exe installed as a service in a private prefix,
# driven over 127.0.0.1:45678 with curl. Serialised (one service, one fixed port).
# Usage: service_e2e.sh HELPER_EXE SAMPLE_CORE_EXE WORK_DIR
set -uo pipefail
helper_exe=$1 core_exe=$2 work=$3
root=$(cd "$(dirname "$0")/../../.." && pwd)
export WINEPREFIX="$work/e2e-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
url=http://127.0.0.1:45678
key=00112233445566778899aabbccddeeff
failures=0

cleanup() { wineserver -k >/dev/null 2>&1; rm -rf "$WINEPREFIX" "$WINEPREFIX.lock"; }
trap cleanup EXIT
cleanup
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }
wine_() { "$root/scripts/wine-run" "$WINEPREFIX" "$@"; }

mkdir -p "$work"
wine_ cmd /c exit 0 >/dev/null 2>&1
mkdir -p "$WINEPREFIX/drive_c/orvik"
cp "$helper_exe" "$WINEPREFIX/drive_c/orvik/helper.exe"
cp "$core_exe" "$WINEPREFIX/drive_c/orvik/sample_core.exe"
helper='C:\orvik\helper.exe'

sign() {  # sign KEYHEX TIMESTAMP BODY
  python3 -c 'import hmac,hashlib,sys; print(hmac.new(bytes.fromhex(sys.argv[1]), (sys.argv[2]+":"+sys.argv[3]).encode(), hashlib.sha256).hexdigest())' "$1" "$2" "$3"
}
signed() {  # signed METHOD ROUTE BODY -> "STATUS BODY"
  local ts sig
  ts=$(date +%s); sig=$(sign "$key" "$ts" "$3")
  curl -s -m 10 -X "$1" -H "X-Timestamp: $ts" -H "X-Signature: $sig" ${3:+--data-binary "$3"} \
    -w '\n%{http_code}' "$url/$2"
}
status_of() { tail -n 1 <<<"$1"; }
body_of() { sed '$d' <<<"$1"; }
wait_for_ping() {
  for _ in $(seq 1 80); do curl -s -m 1 "$url/ping" >/dev/null && return 0; sleep 0.25; done; return 1
}
service_state() { wine_ sc query OrvikHelperService 2>/dev/null | tr -d '\r' | sed -nE 's/.*STATE *: *[0-9]+ +([A-Z_]+).*/\1/p'; }
wait_for_state() {
  for _ in $(seq 1 80); do [ "$(service_state)" = "$1" ] && return 0; sleep 0.25; done; return 1
}

digest=$(wine_ "$helper" --core-sha256 | od -An -c | tr -d ' \n')
out=$(wine_ "$helper" --core-sha256 | wc -c)
check "--core-sha256 prints 65 bytes" [ "$out" -eq 65 ]
check "--core-sha256 touches nothing" [ -z "$(service_state)" ]
check "uninstall with nothing installed exits 0" wine_ "$helper" uninstall
wine_ "$helper" INSTALL >/dev/null 2>&1
check "INSTALL installs nothing" [ -z "$(service_state)" ]

check "install --auth-key" wine_ "$helper" install --auth-key "$key"
check "ping answers after install" wait_for_ping
ping=$(curl -s "$url/ping")
check "ping is the built-in digest" [ "$ping" = "$(wine_ "$helper" --core-sha256 | tr -d '\r\n')" ]

r=$(signed POST start '{"path":"C:\\orvik\\sample_core.exe","arg":"e2e-arg"}')
check "signed start answers 200 with an empty body" [ "$(status_of "$r")" = 200 -a -z "$(body_of "$r")" ]
sleep 1
r=$(signed GET logs '')
check "logs show the core's standard error" grep -q 'e2e-arg' <<<"$(body_of "$r")"
r=$(signed POST set_priority '{"process_name":"sample_core.exe","enable":true}')
check "priority on the core answers 200 OK" [ "$(status_of "$r")" = 200 -a "$(body_of "$r")" = OK ]
r=$(signed POST stop '')
check "stop answers 200" [ "$(status_of "$r")" = 200 ]

signed POST start '{"path":"C:\\orvik\\sample_core.exe","arg":"again"}' >/dev/null
wine_ sc stop OrvikHelperService >/dev/null 2>&1
check "an SCM stop brings the service to STOPPED" wait_for_state STOPPED
check "the stop ended the core" [ -z "$(wine_ tasklist 2>/dev/null | grep -i sample_core)" ]

wine_ sc start OrvikHelperService >/dev/null 2>&1
wait_for_ping
check "install again over a running instance" wine_ "$helper" install --auth-key "$key"
check "the new instance answers" wait_for_ping

check "install without a key" wine_ "$helper" install
wait_for_ping
r=$(signed POST stop '')
check "without a key every signed request is refused" [ "$(status_of "$r")" = 401 ]

wine_ "$helper" install --auth-key "$key" >/dev/null
wait_for_ping
check "uninstall" wine_ "$helper" uninstall
check "uninstall empties the key store" ! wine_ reg query 'HKLM\SOFTWARE\OrvikHelperService' >/dev/null 2>&1
check "the service is gone" [ -z "$(service_state)" ]

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
