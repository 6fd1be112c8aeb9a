#!/usr/bin/python3
"""What a local user who wants the key does: scan every process's /proc/PID/cmdline and
/proc/PID/environ as fast as possible and look for it. Run it as another uid.

Reads its needles from standard input, one "NAME TEXT" a line, then prints "ready" once
it has scanned every process once ("ready PID", its own process id as it sees it) and
scans until SIGTERM (or SECONDS have passed).
At the end it prints "scans N", one line "seen NAME PID ARGV0" the first time each
needle shows up in a process's command line or environment, and "end".

Usage: proc_poller.py SECONDS
"""
import os
import signal
import sys
import time


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:  # gone, or not ours to read (another uid's environment)
        return b""


def scan(needles, seen):
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        cmdline = read(f"/proc/{pid}/cmdline")
        text = cmdline + b"\0" + read(f"/proc/{pid}/environ")
        for name, needle in needles.items():
            if name not in seen and needle in text:
                argv0 = cmdline.split(b"\0")[0].decode("utf-8", "replace")
                seen[name] = f"{pid} {argv0}"


def main():
    deadline = time.monotonic() + float(sys.argv[1])
    needles = {}
    for line in sys.stdin:
        name, _, value = line.strip().partition(" ")
        if value:
            # Upper case too: a hex key is the same key in either case.
            needles[name] = value.encode()
            if value.upper() != value:
                needles[name + "-upper"] = value.upper().encode()
    stopped = []
    signal.signal(signal.SIGTERM, lambda *_: stopped.append(True))
    seen, scans = {}, 0
    while not stopped and time.monotonic() < deadline:
        scan(needles, seen)
        scans += 1
        if scans == 1:
            print(f"ready {os.getpid()}", flush=True)
    print(f"scans {scans}")
    for name, where in sorted(seen.items()):
        print(f"seen {name} {where}")
    print("end", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
