#!/bin/sh
# The Linux wayglass_host against the built plug-in (built here without the
# desktop backends: nothing to read or set). Each line: what the host prints.
set -u
host=$1
plugin=$2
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

expect 'success false' StartProxy '{"port": 7890, "bypassDomain": ["*.lan"]}'
expect 'success false' StartProxy '{"port": "7890"}'
expect 'success false' StopProxy
expect 'success null' QueryProxy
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
