#!/usr/bin/env python3
"""Runs channel_cases.json through a platform's wayglass_host and plug-in.

    channel_cases_test.py [RUNNER...] -- HOST PLUGIN

RUNNER is how the host is started (the Wine runner and its prefix in the
Windows tree, nothing on Linux). One line per failed case; exit 1 if any.
"""
import json
import os
import subprocess
import sys

CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "channel_cases.json")


def main(arguments):
    if "--" not in arguments or len(arguments) - arguments.index("--") != 3:
        sys.stderr.write(__doc__)
        return 2
    split = arguments.index("--")
    runner, (host, plugin) = arguments[:split], arguments[split + 1:]
    with open(CASES, encoding="utf-8") as cases_file:
        cases = json.load(cases_file)["cases"]
    failed = 0
    for case in cases:
        command = runner + [host, plugin, case["method"]]
        if "arguments" in case:
            command.append(case["arguments"])
        try:
            run = subprocess.run(command, capture_output=True, timeout=60,
                                 cwd=os.path.dirname(os.path.abspath(host)))
            got = run.stdout.decode("utf-8", "replace").strip()
        except subprocess.TimeoutExpired:
            got = "(timed out)"
        if got != case["answer"]:
            print(f"FAIL: {case['method']} {case.get('arguments', '')}: {got!r}, expected {case['answer']!r}")
            failed = 1
    print(f"{len(cases)} cases, {'some failed' if failed else 'all as expected'}")
    return failed


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
