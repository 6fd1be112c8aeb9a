#!/bin/sh
# The Linux wayglass_host against the built plug-in and its GNOME backend, in a session
# of its own: a private session bus and dconf, a private HOME and XDG folders, so that
# no real setting is read or changed. Each line: what the host prints.
set -u
host=$1
plugin=$2

if [ "${WAYGLASS_HOST_TEST_INSIDE:-}" != 1 ]; then
  private=$(mktemp -d "${TMPDIR:-/tmp}/wayglass-host-test.XXXXXX") || exit 1
  trap 'rm -rf "$private"' EXIT
  mkdir -p "$private/home" "$private/config" "$private/data" "$private/runtime"
  chmod 0700 "$private/runtime"
  HOME="$private/home" XDG_CONFIG_HOME="$private/config" XDG_DATA_HOME="$private/data" \
    XDG_RUNTIME_DIR="$private/runtime" XDG_CURRENT_DESKTOP=GNOME GSETTINGS_BACKEND=dconf \
    WAYGLASS_HOST_TEST_INSIDE=1 dbus-run-session -- "$0" "$@"
  exit $?
fi

failed=0
expect() {
  want=$1
  shift
  got=$("$host" "$plugin" "$@" 2>/dev/null)
  if [ "$got" != "$want" ]; then
    echo "FAIL: $* printed '$got', expected '$want'"
    failed=1
  fi
}

expect 'success true' StartProxy '{"port": 7890, "bypassDomain": ["*.lan"]}'
expect 'success {"autoDetect":false,"bypass":["localhost","127.0.0.0/8","::1","*.lan"],"enabled":true,"own":true,"pacUrl":null,"saved":true,"server":"127.0.0.1:7890"}' \
  QueryProxy '{"port": 7890}'
expect 'success false' StartProxy '{"port": "7890"}'
expect 'success false' StopProxy '{"port": 7891}'
expect 'success true' StopProxy '{"port": 7890}'
# A second start over settings not ours saves them again; restore puts them back.
expect 'success true' StartProxy '{"port": 7890, "bypassDomain": []}'
expect 'success false' StopProxy '{"port": 7891, "restore": true}'
expect 'success true' StopProxy '{"port": 7890, "restore": true}'
expect 'success {"autoDetect":false,"bypass":["localhost","127.0.0.0/8","::1","*.lan"],"enabled":false,"own":false,"pacUrl":null,"saved":false,"server":"127.0.0.1:7890"}' \
  QueryProxy '{"port": 7890}'
expect 'success false' StopProxy '{"restore": true}'
expect 'success null' QueryProxy '{"connection": "VPN"}'
expect 'success false' StartPac '{"url": "ftp://wpad/"}'
expect 'not implemented' SetProxy
# watch listens for a second and ends by itself.
timeout 20 "$host" "$plugin" watch 1 >/dev/null 2>&1 || { echo "FAIL: watch 1"; failed=1; }
"$host" "$plugin" watch 0 >/dev/null 2>&1
[ $? -eq 2 ] || { echo "FAIL: watch 0 is a usage error"; failed=1; }
"$host" /nonexistent.so QueryProxy >/dev/null 2>&1
[ $? -eq 3 ] || { echo "FAIL: a missing plug-in is a load failure"; failed=1; }
exit "$failed"
