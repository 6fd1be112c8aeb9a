#!/usr/bin/env python3
"""hub_server's command line as a user meets it: for each case of a table, the exit
status and what standard error names; --help lists every flag of the usage line with
its default; good arguments start the server on the port asked for (0: any).

Usage: hub_server_cli_test.py HUB_SERVER
"""
import re
import subprocess
import sys

KEY = "00112233445566778899aabbccddeeff"
MORE = "(--help lists every flag with its default)"
USAGE = "usage: hub_server --port P --key HEX"


def run(hub, args):
    return subprocess.run([hub] + args, capture_output=True, text=True, timeout=30)


def main():
    hub = sys.argv[1]
    ok = ["--port", "0", "--key", KEY]
    # (args, exit status, parts of standard error)
    cases = [
        (["--port", "70000", "--key", KEY], 2, ["Error: --port 70000: must be a number from 0 to 65535"]),
        (["--port", "-1", "--key", KEY], 2, ["Error: --port -1: must be a number from 0 to 65535"]),
        (["--port", "80x", "--key", KEY], 2, ["Error: --port 80x: must be a number from 0 to 65535"]),
        (ok + ["--threads", "0"], 2, ["Error: --threads 0: must be a number from 1 to 1024"]),
        (ok + ["--threads", "1025"], 2, ["Error: --threads 1025: must be a number from 1 to 1024"]),
        (ok + ["--idle-ms", "0"], 2, ["Error: --idle-ms 0: must be a number from 1 to 86400000"]),
        (ok + ["--head-ms", "soon"], 2, ["Error: --head-ms soon: must be a number from 1 to 86400000"]),
        (ok + ["--body-ms", "86400001"], 2, ["Error: --body-ms 86400001: must be a number from 1 to 86400000"]),
        (ok + ["--max-connections", "0"], 2, ["Error: --max-connections 0: must be a number from 1 to 4294967295"]),
        (ok + ["--body-budget", "4294967296"], 2,
         ["Error: --body-budget 4294967296: must be a number from 1 to 4294967295"]),
        (ok + ["--verbose", "1"], 2, ['Error: unknown argument "--verbose"']),
        (ok + ["stray"], 2, ['Error: unknown argument "stray"']),
        (["--port"], 2, ["Error: --port needs a value"]),
        (ok + ["--threads"], 2, ["Error: --threads needs a value"]),
        (["--key", KEY, "--port"], 2, ["Error: --port needs a value"]),
        (["--port", "0", "--key", "xyz"], 2, ["Error: --key must be hexadecimal text of even length"]),
        (["--port", "0", "--key", "abc"], 2, ["Error: --key must be hexadecimal text of even length"]),
        (["--port", "0"], 2, ["Error: --key is required"]),
        (["--key", KEY], 2, ["Error: --port is required"]),
        ([], 2, ["Error: --port and --key are required"]),
    ]
    failures = 0

    def report(label, problems):
        nonlocal failures
        if problems:
            failures += 1
            print(f"FAIL: {label}: " + "; ".join(problems))
        else:
            print(f"ok: {label}")

    for args, status, parts in cases:
        r = run(hub, args)
        problems = []
        if r.returncode != status:
            problems.append(f"exit {r.returncode}, wanted {status}")
        for part in parts + [MORE, USAGE]:
            if part not in r.stderr:
                problems.append(f"stderr {r.stderr!r} lacks {part!r}")
        if not r.stderr.startswith("Error: ") or r.stderr.count("Error: ") != 1:
            problems.append(f"stderr {r.stderr!r} is not one error line first")
        if r.stdout:
            problems.append(f"stdout not empty: {r.stdout!r}")
        report("hub_server " + " ".join(args) + f" -> {status}", problems)

    # --help, wherever it stands: every flag of the usage line, each optional one with
    # its default, which for the limits is the service's own.
    for args in (["--help"], ["-h"], ["--port", "70000", "--help"]):
        r = run(hub, args)
        problems = []
        if r.returncode != 0:
            problems.append(f"exit {r.returncode}")
        usage = r.stdout.split("Serves", 1)[0]
        flags = sorted(set(re.findall(r"--[a-z-]+", usage)))
        if len(flags) != 9:
            problems.append(f"the usage line names {flags}")
        entries = {}
        for line in r.stdout.splitlines():
            m = re.match(r"^  (--[a-z-]+)\b(.*)$", line)
            if m:
                entries[m.group(1)] = m.group(2)
        for flag in flags + ["--help"]:
            if flag not in entries:
                problems.append(f"--help lacks {flag}")
            elif flag not in ("--port", "--key", "--help") and "(default" not in entries[flag]:
                problems.append(f"{flag} has no default: {entries[flag]!r}")
        for flag, default in [("--idle-ms", "120000"), ("--head-ms", "30000"), ("--body-ms", "30000"),
                              ("--max-connections", "4096"), ("--body-budget", "67108864"),
                              ("--threads", "one per logical processor")]:
            if f"(default {default})" not in entries.get(flag, "") and \
                    f"(default: {default})" not in entries.get(flag, ""):
                problems.append(f"{flag}: {entries.get(flag)!r} lacks its default {default}")
        for flag in ("--port", "--key"):
            if "required" not in entries.get(flag, ""):
                problems.append(f"{flag} is not said to be required")
        if "exit status" not in r.stdout:
            problems.append("no exit status")
        report("hub_server " + " ".join(args) + " -> 0", problems)

    # Good arguments: it listens, and the first line names the port.
    for args in (ok + ["--threads", "1"], ok + ["--threads", "1024", "--idle-ms", "86400000", "--max-connections",
                                                 "4294967295", "--body-budget", "1"]):
        proc = subprocess.Popen([hub] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = proc.stdout.readline()
        proc.kill()
        proc.wait()
        m = re.match(r"^hub_server listening on 127\.0\.0\.1:(\d+) with (\d+) worker threads$", line.strip())
        problems = [] if m and m.group(1) != "0" else [f"first line {line!r}"]
        report("hub_server " + " ".join(args) + " listens", problems)

    print(f"{failures} failure(s)")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
