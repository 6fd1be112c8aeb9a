#!/usr/bin/env python3
"""helperctl as a user runs it: exit status, standard output and standard error for
each case of a table, against hub_server (the real API over the stand-in core), a
server whose clock is an hour behind, and a port where nothing listens.

Usage: helperctl_cli_test.py --version VERSION [--hub HUB_SERVER] -- HELPERCTL_COMMAND...
Without --hub only the cases that need no server run (the Windows tree, under Wine).
"""
import hashlib
import http.server
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

KEY = "00112233445566778899aabbccddeeff"
SKEW = 3600
STDIN = "<stdin>"  # in a case's extra: what standard input holds


class SkewedService(http.server.BaseHTTPRequestHandler):
    """Answers /ping with a digest and every other request with 401, and dates every
    answer an hour behind this machine's clock."""

    def date_time_string(self, timestamp=None):
        return time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(time.time() - SKEW))

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        status, body = (200, b"a" * 64) if self.path == "/ping" else (401, b"Unauthorized")
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_POST = answer

    def log_message(self, *args):
        pass


def start_hub(hub):
    proc = subprocess.Popen([hub, "--port", "0", "--key", KEY, "--threads", "2"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = proc.stdout.readline()  # "hub_server listening on 127.0.0.1:PORT ..."
    match = re.search(r"127\.0\.0\.1:(\d+)", line)
    if not match:
        proc.kill()
        sys.exit(f"FAIL: hub_server did not start: {line!r}")
    return proc, match.group(1)


def main():
    argv = sys.argv[1:]
    hub = None
    assert argv[:1] == ["--version"], __doc__
    version, argv = argv[1], argv[2:]
    if argv[:1] == ["--hub"]:
        hub, argv = argv[1], argv[2:]
    assert argv[:1] == ["--"], __doc__
    ctl = argv[1:]

    # Bound but not listening: connections are refused, and no other program can take
    # the port meanwhile.
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    closed_port = str(closed.getsockname()[1])
    work = tempfile.mkdtemp(prefix="helperctl_cli_")
    key_file = os.path.join(work, "key.txt")
    with open(key_file, "w") as f:
        f.write(KEY + "\n")
    missing_file = os.path.join(work, "no-such-core.exe")
    # The digest of the key file's bytes, as sha256sum would print it.
    key_file_digest = hashlib.sha256((KEY + "\n").encode()).hexdigest() + "\n"

    usage = re.compile(r"^usage: helperctl ")
    digest_line = re.compile(r"^[0-9a-f]{64}\n$")
    hint = "(helperctl --help shows the usage)"
    # (args, extra environment, exit status, stdout: text or pattern or None, stderr parts)
    offline = [
        (["--help"], {}, 0, usage, []),
        (["--help"], {}, 0, re.compile(r"\n +2 a usage, key or connection error; 3 digest: FILE cannot be read\n$"), []),
        (["-h"], {}, 0, usage, []),
        (["help"], {}, 0, usage, []),
        (["stop", "--help"], {}, 0, usage, []),
        (["--version"], {}, 0, f"helperctl {version}\n", []),
        (["ping", "--version"], {"HELPER_AUTH_KEY": None}, 0, f"helperctl {version}\n", []),
        ([], {}, 2, "", ["no command given", hint]),
        (["launch"], {}, 2, "", ['unknown command "launch"', hint]),
        (["start", "C:\\orvik\\core.exe"], {}, 2, "", ["start needs ARG"]),
        (["start"], {}, 2, "", ["start needs PATH and ARG"]),
        (["priority", "core.exe", "yes"], {}, 2, "", ['priority takes on or off, not "yes"']),
        (["priority"], {}, 2, "", ["priority needs NAME and on|off"]),
        (["--port", "abc", "ping"], {}, 2, "", ['--port must be a number from 1 to 65535, not "abc"']),
        (["ping", "--port", "70000"], {}, 2, "", ['--port must be a number from 1 to 65535, not "70000"']),
        (["--key", KEY, "logs"], {}, 2, "", ["--key is gone: a key on the command line can be read by other users"]),
        (["start", "a", "--exit=1"], {}, 2, "", ["unknown option --exit=1"]),
        (["logs"], {"HELPER_AUTH_KEY": None}, 2, "", ["no key: give --key-file FILE, --key-file - or HELPER_AUTH_KEY"]),
        # Set but empty: no key, the same message.
        (["logs"], {"HELPER_AUTH_KEY": ""}, 2, "", ["helperctl: no key: give --key-file FILE, --key-file - or HELPER_AUTH_KEY\n"]),
        (["--port", closed_port, "stop"], {"HELPER_AUTH_KEY": ""}, 2, "", ["no key: give --key-file FILE, --key-file - or HELPER_AUTH_KEY"]),
        # Extra words after a command are named.
        (["stop", "now"], {}, 2, "", ['stop takes no operand; extra word "now"', hint]),
        (["ping", "--", "-x"], {}, 2, "", ['ping takes no operand; extra word "-x"']),
        (["logs", "a", "b"], {}, 2, "", ['logs takes no operand; extra words "a" "b"']),
        (["start", "C:\\orvik\\core.exe", "x", "y"], {}, 2, "", ['start takes only 2 operands; extra word "y"']),
        (["priority", "core.exe", "on", "off"], {}, 2, "", ['priority takes only 2 operands; extra word "off"']),
        (["digest", key_file, "more"], {}, 2, "", ['digest takes only 1 operand; extra word "more"']),
        # digest: a file that cannot be read has its own status.
        (["digest", key_file], {}, 0, key_file_digest, []),
        (["digest", missing_file], {}, 3, "", ["helperctl: cannot read " + missing_file + ": "]),
        (["digest", work], {}, 3, "", ["helperctl: cannot read " + work + ": "]),
        (["digest"], {}, 2, "", ["digest needs FILE"]),
        (["--port", closed_port, "ping"], {}, 2, "", ["cannot connect to 127.0.0.1:" + closed_port + ": ",
                                                      "efused"]),
    ]
    if not hub:
        # Windows: the system's text and the code, as the service renders I/O errors.
        offline.append((["--port", closed_port, "ping"], {}, 2, "", ["efused", "(os error 10061)\n"]))
    online = []
    servers = []
    if hub:
        proc, port = start_hub(hub)
        servers.append(proc)
        skewed = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SkewedService)
        threading.Thread(target=skewed.serve_forever, daemon=True).start()
        skew_port = str(skewed.server_address[1])
        at = ["--port", port]
        missing = "Failed to open file: The system cannot find the file specified. (os error 2)"
        online = [
            (at + ["ping"], {}, 0, digest_line, []),
            (at + ["--http2", "ping"], {}, 0, digest_line, []),
            (at + ["start", "C:\\orvik\\core.exe", "x"], {}, 0, "", []),
            (at + ["start", "C:\\orvik\\core.exe", "--home", "C:\\h", "--", "--exit=3"], {}, 0, "", []),
            (at + ["start", os.path.join(work, "other.exe"), "x"], {}, 1, "", ["helperctl: " + missing + "\n"]),
            (at + ["--http2", "start", os.path.join(work, "other.exe"), "x"], {}, 1, "", [missing]),
            (["logs", "--key-file", "-"] + at, {"HELPER_AUTH_KEY": None, STDIN: KEY + "\n"}, 0,
             re.compile(re.escape(missing) + r"\n$"), []),
            (at + ["--key-file", key_file, "priority", "core.exe", "on"], {"HELPER_AUTH_KEY": None}, 0, "OK\n", []),
            (at + ["priority", "", "on"], {}, 1, "Process  not found\n", ["HTTP status 500"]),
            (at + ["stop"], {}, 0, "", []),
            (at + ["--key-file", "-", "stop"], {STDIN: "00"}, 1, "Unauthorized\n",
             ["HTTP status 401", "hint: the service's clock (the Date header of its answer) and this machine's "
              "clock agree within 5 s, so the key is wrong"]),
            (["--port", skew_port, "stop"], {}, 1, "Unauthorized\n",
             ["HTTP status 401", "hint: the service's clock (the Date header of its answer: ",
              f" GMT) is {SKEW} s behind this machine's clock (", " GMT); a signed request must be within 5 s"]),
            (at + ["stop", "now"], {}, 2, "", ['stop takes no operand; extra word "now"']),
        ]

    failures = 0
    for args, extra, status, out, err_parts in offline + online:
        env = dict(os.environ, HELPER_AUTH_KEY=KEY)
        given = extra.get(STDIN, "").encode()
        for name, value in extra.items():
            if name == STDIN:
                continue
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        r = subprocess.run(ctl + args, env=env, input=given, capture_output=True, timeout=120)
        got_out = r.stdout.decode("utf-8", "replace")
        got_err = r.stderr.decode("utf-8", "replace")
        problems = []
        if r.returncode != status:
            problems.append(f"exit {r.returncode}, wanted {status}")
        if isinstance(out, str) and got_out != out:
            problems.append(f"stdout {got_out!r}, wanted {out!r}")
        if isinstance(out, re.Pattern) and not out.search(got_out):
            problems.append(f"stdout {got_out!r} does not match {out.pattern!r}")
        for part in err_parts:
            if part not in got_err:
                problems.append(f"stderr {got_err!r} lacks {part!r}")
        if status == 0 and got_err:
            problems.append(f"stderr not empty: {got_err!r}")
        if status != 0 and got_err and not got_err.endswith("\n"):
            problems.append("stderr does not end its line")
        label = "helperctl " + " ".join(repr(a) if not a or " " in a else a for a in args)
        if problems:
            failures += 1
            print(f"FAIL: {label}: " + "; ".join(problems))
        else:
            print(f"ok: {label} -> {status}")

    for proc in servers:
        proc.kill()
        proc.wait()
    closed.close()
    shutil.rmtree(work, ignore_errors=True)
    print(f"{failures} failure(s)")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
