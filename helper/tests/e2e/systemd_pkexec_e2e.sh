#!/usr/bin/env bash
# shellcheck disable=SC2016 # a check's eval expands its operands when it runs
# An app's elevated install on Linux, for real: helper and its polkit actions laid out
# by the system install (`cmake --install --component system`, prefix /usr/local) into
# a systemd bed (scripts/lib/systemd-bed.sh) with its own D-Bus and polkitd; a rule
# there admits one user. That user runs `pkexec /usr/local/sbin/helper install
# --auth-key-file - --result-file F` with the key on standard input, then signs with
# helperctl (the key on standard input too), then uninstalls through pkexec. Another
# user scans every /proc/PID/cmdline and /proc/PID/environ meanwhile and finds the key
# only in a control process that carries it in its arguments. A user the rule does not
# admit is refused (127) and changes nothing. Exit status 77 (skip) when the bed
# cannot run here. Every wait is a bounded poll.
# Usage: systemd_pkexec_e2e.sh BUILD_DIR SAMPLE_CORE HELPERCTL WORK_DIR
set -uo pipefail
build=$(realpath "$1") core_src=$(realpath "$2") helperctl_src=$(realpath "$3") work=$(realpath -m "$4")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bed_helper.sh
. "$here/bed_helper.sh"
# shellcheck source=key_poller.sh
. "$here/key_poller.sh"

missing=
command -v pkexec >/dev/null || missing="pkexec is missing"
[ -x /usr/lib/polkit-1/polkitd ] || missing="polkitd is missing"
bed_helper_begin "$work" "$missing"

# The system install, staged in the bed's folder, then put where it names itself:
# /usr/local/sbin (a private folder bound over it, inside the bed only) and polkit's
# actions folder.
stage=$bed_dir/stage
must "the system install lays out helper and its polkit actions" \
  eval 'DESTDIR="$stage" cmake --install "$build" --component system --prefix /usr/local >"$bed_dir/install.log" 2>&1'
policy=$stage/usr/share/polkit-1/actions/org.orvik.helper.policy
must "  the actions file is there, 0644" [ "$(stat -c %a "$policy" 2>/dev/null)" = 644 ]
install -d -m 0755 -o root -g root "$bed_dir/sbin" && install -m 0755 -o root -g root "$stage/usr/local/sbin/helper" "$bed_dir/sbin/"
must "helper is at /usr/local/sbin/helper in the bed" bed_run mount --bind "$bed_inside/sbin" /usr/local/sbin
helper=/usr/local/sbin/helper
core=$(bed_opt "$core_src" sample_core) && bed_helperctl=$(bed_opt "$helperctl_src" helperctl) ||
  { echo "FAIL: copying the programs"; failures=1; exit 1; }
digest=$(bed_run "$bed_helperctl" digest "$core" | tr -d '\n')

must "D-Bus and polkitd run in the bed and know both actions" bed_polkit_up "$policy"
actions=$(bed_run pkaction --verbose --action-id org.orvik.helper.install 2>&1)
check "install's action admits $helper install" \
  eval 'grep -qxF "  annotation:        org.freedesktop.policykit.exec.path -> $helper" <<<"$actions" &&
        grep -qxF "  annotation:        org.freedesktop.policykit.exec.argv1 -> install" <<<"$actions"'
check "  an administrator, kept for the active user" \
  eval 'grep -qxF "  implicit active:   auth_admin_keep" <<<"$actions" && grep -qxF "  implicit any:      auth_admin" <<<"$actions"'

vendor=orvikvendor other=orviknobody
vendor_uid=$(bed_user "$vendor") && bed_user "$other" >/dev/null || { echo "FAIL: making the users"; failures=1; exit 1; }
# What an administrator's policy would grant the app's user; nobody else.
bed_run tee /etc/polkit-1/rules.d/10-orvik-test.rules >/dev/null <<EOF
polkit.addRule(function(action, subject) {
  if (action.id.indexOf("org.orvik.helper.") == 0 && subject.user == "$vendor")
    return polkit.Result.YES;
});
EOF

# The app's key: made by the app, in a folder of its user's that only they may read.
vendor_dir=$bed_dir/vendor
install -d -m 0700 -o "$vendor_uid" "$vendor_dir" && (umask 077 && openssl rand -hex 32 >"$vendor_dir/key") &&
  chown "$vendor_uid" "$vendor_dir/key" || { echo "FAIL: making the key"; failures=1; exit 1; }
key=$(cat "$vendor_dir/key")

# Another user scans from now on; the control shows it would find a key in arguments.
must "another user scans every process" poller_start "$vendor_dir/key" "$bed_dir/poller.out"
poller_control "$vendor_dir/key"

# A user the rule does not admit: pkexec finds no agent to ask, refuses, nothing runs.
out=$(bed_run_as "$other" pkexec "$helper" install --auth-key-file - <"$vendor_dir/key" 2>&1); s=$?
check "a user without the grant is refused by pkexec: 127" [ "$s" -eq 127 ]
check "  and nothing is installed" bed_run test ! -e /etc/orvik/helper.key

# The result file is made with the rights of the user pkexec runs helper for: not in a
# folder only root may write, and before anything changes.
install -d -m 0700 -o root -g root "$bed_dir/root-only"
out=$(bed_run_as "$vendor" pkexec "$helper" install --auth-key-file - --result-file "$bed_inside/root-only/result" \
  <"$vendor_dir/key" 2>&1); s=$?
check "a result file where the user may not write: 2" eval '[ "$s" -eq 2 ] && grep -q "^Error: " <<<"$out"'
check "  made nowhere, and nothing installed" \
  eval '[ -z "$(ls -A "$bed_dir/root-only")" ] && bed_run test ! -e /etc/orvik/helper.key'

result=$bed_inside/vendor/install.result
out=$(bed_run_as "$vendor" pkexec "$helper" install --auth-key-file - --result-file "$result" <"$vendor_dir/key" 2>&1); s=$?
[ -z "$out" ] || printf '%s\n' "$out" | sed 's/^/  pkexec install: /'
must "pkexec install --auth-key-file - (the key on standard input) exits 0" [ "$s" -eq 0 ]
check "  and says it installed" [ "$out" = "Installed orvik-helper.service" ]
check "  the result file holds the same text" [ "$(bed_run cat "$result" 2>/dev/null)" = "$out" ]
check "  and is the user's" [ "$(stat -c %u "$vendor_dir/install.result" 2>/dev/null)" = "$vendor_uid" ]
check "the stored key is the app's" [ "$(bed_run cat /etc/orvik/helper.key 2>/dev/null)" = "$key" ]
check "ping answers the pinned digest" waits bed_pinned "$digest"
out=$(bed_ctl "$vendor_dir/key" "$vendor" start "$core" pkexec-e2e); s=$?
check "the app's user starts the core, signed with the key on standard input" eval '[ "$s" -eq 0 ] && [ -z "$out" ]'
logs_have() { bed_ctl "$vendor_dir/key" "$vendor" logs | grep -qF -- "$1"; }
check "  its lines are in the logs" waits logs_have arg=pkexec-e2e
check "  and stop answers success" eval 'bed_ctl "$vendor_dir/key" "$vendor" stop >/dev/null'

out=$(bed_run_as "$vendor" pkexec "$helper" uninstall 2>&1); s=$?
check "pkexec uninstall exits 0" eval '[ "$s" -eq 0 ] && [ "$out" = "Uninstalled orvik-helper.service" ]'
check "  the key is gone" bed_run test ! -e /etc/orvik/helper.key
out=$(bed_run_as "$vendor" pkexec "$helper" uninstall 2>&1); s=$?
check "pkexec uninstall again: 7, was not installed" \
  eval '[ "$s" -eq 7 ] && [ "$out" = "orvik-helper.service was not installed" ]'

poller_stop
check "the other user found the key in the control's arguments and nowhere else" poller_found_only_control

[ "$failures" -eq 0 ] || exit 1
bed_down
rm -rf "$work" "$bed_dir"
