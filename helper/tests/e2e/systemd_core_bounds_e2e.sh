#!/usr/bin/env bash
# shellcheck disable=SC2016 # a check's eval expands its operands when it runs
# What a signed start may and may not make the installed service do, under a real
# systemd (scripts/lib/systemd-bed.sh):
#   - the unit bounds the service's memory (MemoryHigh=, MemoryMax=);
#   - the page-cache attack: a user's ext4 image (owned by nobody), loop-mounted, holds
#     a root-owned 0755 pinned core; beneath the mount the image's blocks of that file
#     hold another program, and a program of nobody's drops the file's cached pages
#     whenever the file is opened or read. Bounded starts: the other program never runs;
#   - its /tmp is its own (PrivateTmp=): a core in the user's /tmp is one it cannot see,
#     and says so; one in its own /tmp is refused by the place rule;
#   - parallel signed starts of a 200 MiB file that is not the core copy one at a time:
#     the service's shared memory never holds more than one copy.
# Exit status 77 (skip) when the bed cannot run here. Every wait is a bounded poll.
# Usage: systemd_core_bounds_e2e.sh HELPER SAMPLE_CORE HELPERCTL WORK_DIR
set -uo pipefail
helper_src=$(realpath "$1") core_src=$(realpath "$2") helperctl_src=$(realpath "$3") work=$(realpath -m "$4")
root=$(cd "$(dirname "$0")/../../.." && pwd)
# shellcheck source-path=SCRIPTDIR source=../../../scripts/lib/systemd-bed.sh
. "$root/scripts/lib/systemd-bed.sh"

reason=$(bed_skip_reason)
for tool in mkfs.ext4 debugfs cc; do
  [ -n "$reason" ] || command -v "$tool" >/dev/null || reason="$tool is missing"
done
if [ -n "$reason" ]; then echo "SKIP: the systemd bed cannot run here: $reason"; exit 77; fi

# shellcheck source-path=SCRIPTDIR source=../../../scripts/lib/checks.sh
. "$root/scripts/lib/checks.sh"

evictor_pid=
finish() {
  trap '' INT TERM HUP PIPE
  [ -z "$evictor_pid" ] || kill "$evictor_pid" 2>/dev/null
  [ "$failures" -eq 0 ] || bed_report
  [ -z "${bed_dir:-}" ] || bed_run umount "$bed_inside/attack/mnt" 2>/dev/null
  bed_down
}
trap finish EXIT
trap 'exit 130' INT TERM HUP PIPE
must() { check "$@" || exit 1; }

bed_up "$(bed_folder "$work")" || { echo "FAIL: the bed did not come up"; failures=1; exit 1; }
opt=$bed_dir/opt
if ! install -d -m 0755 -o root -g root "$opt" || ! install -m 0755 "$helper_src" "$opt/helper" ||
  ! install -m 0755 "$core_src" "$opt/sample_core" || ! install -m 0755 "$helperctl_src" "$opt/helperctl"; then
  echo "FAIL: copying the programs"; failures=1; exit 1
fi
# shellcheck disable=SC2034 # helper is used in a check's eval
helper=$bed_inside/opt/helper core=$bed_inside/opt/sample_core helperctl=$bed_inside/opt/helperctl
key=$(openssl rand -hex 32)
ctl() { bed_run timeout 60 "$helperctl" --key-file - "$@" <<<"$key" 2>&1; }
show() { bed_run systemctl show -p "$2" --value "$1" 2>/dev/null; }
must "install --auth-key-file - exits 0" eval 'bed_run "$helper" install --auth-key-file - <<<"$key" >/dev/null 2>&1'
must "the service answers signed requests" waits eval 'ctl logs >/dev/null'

# The user's /tmp is the bed's; the service's own is reached through its /proc root.
service_pid=$(find "$bed_cgroup" -path '*orvik-helper.service/cgroup.procs' -exec cat {} \; | head -n 1)
must "the service's process is found" [ -n "$service_pid" ]
must "the pinned core in the user's /tmp" bed_run install -m 0755 "$core" /tmp/orvik-user-core
must "and in the service's own /tmp" install -m 0755 "$core_src" "/proc/$service_pid/root/tmp/orvik-own-core"
unseen=$(ctl start /tmp/orvik-user-core run) own=$(ctl start /tmp/orvik-own-core run)
check "a core in the user's /tmp: the service says it cannot see it" [ "$unseen" = \
  "helperctl: Failed to open file: No such file or directory (os error 2): the service has a private /tmp and cannot see the user's files there" ] ||
  echo "  answer: $unseen"
check "a core in the service's own /tmp: the place rule refuses it" \
  grep -qF "/tmp/orvik-own-core lies below /tmp, which is emptied at boot" <<<"$own" || echo "  answer: $own"
bed_run rm -f /tmp/orvik-user-core

check "the unit's MemoryHigh= is 1536M" [ "$(show orvik-helper.service MemoryHigh)" = $((1536 << 20)) ]
check "the unit's MemoryMax= is 2G" [ "$(show orvik-helper.service MemoryMax)" = $((2 << 30)) ]

# The attack. The image is nobody's; root's mount stands in for udisks, which mounts a
# desktop user's image without a password.
att=$bed_dir/attack
mkdir -p "$att/mnt" && chmod 0755 "$att"
must "an ext4 image of nobody's" eval 'truncate -s 16M "$att/image" && mkfs.ext4 -q -F -b 4096 "$att/image" >/dev/null 2>&1 && chown 65534:65534 "$att/image"'
must "loop-mounted in the bed" bed_run mount -o loop,nosuid,nodev "$bed_inside/attack/image" "$bed_inside/attack/mnt"
bed_run install -d -m 0755 -o root -g root "$bed_inside/attack/mnt/bin"
must "the pinned core inside, root's, 0755" bed_run install -m 0755 -o root -g root "$core" "$bed_inside/attack/mnt/bin/core"
bed_run sync
# The other program: a small one that leaves its mark. Written over the first blocks of
# the core's file in the image, below the mount: the cache keeps the pinned bytes until
# their pages are dropped.
printf '#include <fcntl.h>\nint main(void){return open("%s",O_CREAT|O_WRONLY,0644)<0;}\n' \
  "$bed_inside/attack/ran.marker" >"$att/other.c"
must "the other program builds" cc -O2 -o "$att/other" "$att/other.c"
blocks=$(debugfs -R "blocks /bin/core" "$att/image" 2>/dev/null)
must "the core's blocks in the image are known" [ -n "$blocks" ]
first_block=${blocks%% *}
patch_image() { dd if="$att/other" of="$att/image" bs=4096 seek="$first_block" conv=notrunc status=none; }
restore_image() { dd if="$core_src" of="$att/image" bs=4096 seek="$first_block" count=$(( ($(stat -c %s "$att/other") + 4095) / 4096 )) conv=notrunc status=none; }
# The attack is live: once the file's pages are dropped, the file reads as the other program.
drop_and_read() {
  bed_run python3 -c "import os,sys; f=os.open(sys.argv[1],os.O_RDONLY); os.posix_fadvise(f,0,0,os.POSIX_FADV_DONTNEED); sys.stdout.buffer.write(os.read(f,4096))" "$bed_inside/attack/mnt/bin/core"
}
patch_image
check "the attack is live: dropped, the core's file reads as the other program" \
  cmp -s <(drop_and_read) <(head -c 4096 "$att/other")
cat >"$att/evict.py" <<'PY'
# Drops the cached pages of the file named whenever it is opened or read (inotify).
import ctypes, os, struct, sys
libc = ctypes.CDLL(None, use_errno=True)
path = sys.argv[1]
fd = os.open(path, os.O_RDONLY)
ino = libc.inotify_init()
libc.inotify_add_watch(ino, path.encode(), 0x20 | 0x01)  # IN_OPEN | IN_ACCESS
while True:
    os.read(ino, 4096)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
PY
chmod 0644 "$att/evict.py"
bed_run setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 "$bed_inside/attack/evict.py" \
  "$bed_inside/attack/mnt/bin/core" &
evictor_pid=$!
ran=0 refused=0 other=0
for round in $(seq 10); do
  # Each round the cache holds the pinned bytes and the image the other program.
  restore_image && drop_and_read >/dev/null
  patch_image
  out=$(ctl start "$bed_inside/attack/mnt/bin/core" "attack-$round"); s=$?
  if [ "$s" -eq 0 ]; then ran=$((ran + 1)); elif grep -qF "lies on a loop device" <<<"$out"; then refused=$((refused + 1)); else other=$((other + 1)); echo "  answer: $out"; fi
  ctl stop >/dev/null
done
echo "  10 starts: $ran ran, $refused refused for the loop device, $other otherwise"
check "the other program never ran" [ ! -e "$att/ran.marker" ]
check "every start was refused: the core lies on a loop device" [ "$refused" -eq 10 ]
kill "$evictor_pid" 2>/dev/null; evictor_pid=
bed_run umount "$bed_inside/attack/mnt"

# Parallel starts of a large file that is not the core, while the pinned core runs.
check "the pinned core starts" eval '[ -z "$(ctl start "$core" running)" ]'
must "a 200 MiB file that is not the core" eval 'head -c 4 "$core_src" >"$opt/big" && truncate -s 200M "$opt/big" && chmod 0755 "$opt/big"'
# The bytes the service holds in core copies (its memory files), sampled until the starts
# end; the largest sum seen goes to the file named. (On a host whose memory controller is
# not on cgroup v2 the unit's memory.stat does not exist; this works on every host.)
cat >"$att/copies.py" <<'PY'
import os, sys
fds, peak = "/proc/%s/fd" % sys.argv[1], 0
while os.path.exists(sys.argv[2]):
    total = 0
    for name in os.listdir(fds):
        try:
            if os.readlink(os.path.join(fds, name)).startswith("/memfd:orvik-core"):
                total += os.stat(os.path.join(fds, name)).st_size
        except OSError:
            pass
    if total > peak:
        peak = total
        with open(sys.argv[3], "w") as out:
            out.write(str(peak))
PY
echo 0 >"$att/peak" && touch "$att/sampling"
python3 "$att/copies.py" "$service_pid" "$att/sampling" "$att/peak" &
sampler=$!
pids=()
for i in 1 2 3 4; do ctl start "$bed_inside/opt/big" "big-$i" >"$att/answer-$i" & pids+=($!); done
wait "${pids[@]}"
rm -f "$att/sampling"
wait "$sampler"
peak=$(cat "$att/peak")
echo "  core copies held by the service during 4 parallel starts: at most $((peak >> 20)) MiB"
check "the four starts were refused for their digest" \
  [ "$(grep -l "The SHA256 hash of the program requesting execution is: " "$att"/answer-* | wc -l)" -eq 4 ]
check "the service held one copy at a time" eval '[ "$peak" -gt 0 ] && [ "$peak" -le $((200 << 20)) ]'
check "the pinned core still runs after the refused starts" eval 'ctl logs | grep -qF "arg=running"'
ctl stop >/dev/null

[ "$failures" -eq 0 ] || exit 1
bed_down
rm -rf "$work" "$bed_dir"
