"""Reads a key from standard input, then scans every /proc/PID/cmdline and
/proc/PID/environ it can read, as fast as it can, until SIGTERM (or 300 s): what another
user sees of the key. Prints "ready" after its first scan; at the end "scans N",
"environ-readable N" (other users' environments it could open) and one
"found FILE PID COMM WHO" per process that showed the key (its first 32 characters),
WHO being "control" when the same file also holds the word orvik-control (the test's
own control process, which carries the key on purpose), else "leak"."""
import os
import signal
import sys
import time

key = sys.stdin.read().strip()[:32].encode()
if len(key) < 32:
    sys.exit("key_poller: a key of at least 32 characters on standard input")
me = os.getuid()
stop = False


def on_term(*_):
    global stop
    stop = True


signal.signal(signal.SIGTERM, on_term)
found, readable_environ, scans = set(), set(), 0
deadline = time.monotonic() + 300
while not stop and time.monotonic() < deadline:
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        for name in ("cmdline", "environ"):
            try:
                with open(f"/proc/{pid}/{name}", "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if name == "environ":
                try:
                    if os.stat(f"/proc/{pid}").st_uid != me:
                        readable_environ.add(pid)
                except OSError:
                    pass
            if key in data:
                try:
                    with open(f"/proc/{pid}/comm") as f:
                        comm = f.read().strip()
                except OSError:
                    comm = "?"
                who = "control" if b"orvik-control" in data else "leak"
                found.add((name, pid, comm, who))
    scans += 1
    if scans == 1:
        print("ready", flush=True)
print(f"scans {scans}")
print(f"environ-readable {len(readable_environ)}")
for name, pid, comm, who in sorted(found):
    print(f"found {name} {pid} {comm} {who}")
