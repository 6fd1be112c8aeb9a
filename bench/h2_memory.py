"""Holds HTTP/2 connections open in one state and prints the resident memory of the
server's processes before and with them, for bench/h2_memory.sh.

usage: h2_memory.py PORT CONNS MODE PID...

  silent       connected, nothing sent
  preface      the preface and an empty SETTINGS, the server's SETTINGS read: no stream
  one-stream   that, then one GET /ping answered whole
  zero-window  SETTINGS_INITIAL_WINDOW_SIZE 0, then GET /ping: the answer's head comes,
               its body cannot
  zero-100     the same with 100 streams of GET /ping at once

Prints "BASE_KIB WITH_KIB OPEN": the processes' VmRSS summed before the first connect
and 1 s after the last one reached its state, and how many connections were still open
then. Talks to 127.0.0.1 only; every wait is bounded.
"""
import socket
import sys
import time

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"


def frame(kind, flags, stream, payload=b""):
    return len(payload).to_bytes(3, "big") + bytes([kind, flags]) + stream.to_bytes(4, "big") + payload


# GET http://x/ping: :method GET and :scheme http from the static table, :path and
# :authority as literals of static names, no Huffman coding.
PING = b"\x82\x86\x04\x05/ping\x01\x01x"
ZERO_WINDOW = (0x4).to_bytes(2, "big") + (0).to_bytes(4, "big")


def rss(pids):
    total = 0
    for p in pids:
        with open(f"/proc/{p}/status") as status:
            total += sum(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
    return total


class Reader:
    def __init__(self, sock):
        self.sock, self.inbox = sock, b""

    def until(self, wanted, seconds=5):
        """Reads frames until wanted(type, flags, stream) holds for one; False on close or time-out."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            while len(self.inbox) >= 9:
                length = int.from_bytes(self.inbox[:3], "big")
                if len(self.inbox) < 9 + length:
                    break
                kind, flags = self.inbox[3], self.inbox[4]
                stream = int.from_bytes(self.inbox[5:9], "big") & 0x7FFFFFFF
                self.inbox = self.inbox[9 + length:]
                if wanted(kind, flags, stream):
                    return True
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                data = self.sock.recv(65536)
            except OSError:
                return False
            if not data:
                return False
            self.inbox += data
        return False


def open_one(port, mode):
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    if mode == "silent":
        return sock
    zero = mode.startswith("zero")
    sock.sendall(PREFACE + frame(0x4, 0, 0, ZERO_WINDOW if zero else b""))
    reader = Reader(sock)
    # The server's SETTINGS (not its ACK of ours).
    reader.until(lambda kind, flags, stream: kind == 0x4 and not flags & 0x1)
    sock.sendall(frame(0x4, 0x1, 0))  # our ACK of them
    if mode == "preface":
        return sock
    streams = [1 + 2 * i for i in range(100 if mode == "zero-100" else 1)]
    sock.sendall(b"".join(frame(0x1, 0x5, s, PING) for s in streams))  # END_STREAM | END_HEADERS
    if zero:
        # Every answer's head, or what came of them within a second (a server may hold
        # some heads back as well).
        heads = set()
        reader.until(lambda kind, flags, stream: kind == 0x1 and heads.add(stream) is None and len(heads) == len(streams),
                     seconds=1)
    else:
        reader.until(lambda kind, flags, stream: stream == 1 and flags & 0x1 and kind in (0x0, 0x1))
    return sock


def still_open(sock):
    sock.setblocking(False)
    try:
        return sock.recv(65536, socket.MSG_PEEK) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


def main():
    port, conns, mode, pids = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4:]
    base = rss(pids)
    held = [open_one(port, mode) for _ in range(conns)]
    time.sleep(1)
    print(base, rss(pids), sum(still_open(s) for s in held), flush=True)
    for s in held:
        s.close()


if __name__ == "__main__":
    main()
