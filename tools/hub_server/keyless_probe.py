"""Clients without the key against the hub, and the application's signed requests beside
them, for the hub's tests.

usage: keyless_probe.py PORT KEY_HEX MODE [ARGS...]

  signed NAME...         each named request on a connection of its own
  orphaned-budget CONNS  CONNS HTTP/2 connections open 65 junk-signed POST /start streams
                         among them, without a length and sending no DATA, wait until the
                         server has opened the windows it will (set budget aside), then
                         drop; prints "windows N", the streams given a window
  trickle h1|h2 NAME...  64 junk-signed bodies of a declared 1 MiB (h1: 64 connections,
                         h2: 64 streams on one connection), each sent a byte every 2
                         seconds; the named requests meanwhile
  stalled-cap H2 H1      the app's HTTP/1.1 and HTTP/2 connections open first and carry a
                         signed GET /logs (first-h1-logs, first-h2-logs); then H2 HTTP/2 connections that announce a zero
                         window and ask for /ping, and H1 HTTP/1.1 connections that
                         pipeline GET /ping and never read, until the server's sends block;
                         then /logs and /ping on the app's kept connections (kept-h1-...,
                         kept-h2-...) and on new ones
  waiting-heads PID CONNS STREAMS
                         CONNS HTTP/2 connections of STREAMS junk-signed POST /start streams
                         each, with 60 KiB heads and no body; prints "memory IDLE_KIB
                         PEAK_KIB" of process PID (the server), then h1-logs and h2-logs

Each signed request prints "NAME STATUS SECONDS", timed from its connect (on a new
connection) to the end of its answer; STATUS is "none" when no whole answer came within
3 seconds. NAME is PROTO-ROUTE: PROTO h1 or h2, ROUTE ping, logs, start (a body of some
200 bytes, as the app sends) or start100k (a 100 KiB argument). Talks to 127.0.0.1 only;
every wait is bounded.
"""
import hashlib
import hmac
import selectors
import socket
import sys
import time

import h2.config
import h2.connection
import h2.events
import h2.exceptions

WAIT = 3.0
MIB = 1024 * 1024
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
JUNK_SIGNATURE = "0" * 64
FAILURES = (OSError, h2.exceptions.ProtocolError, h2.exceptions.StreamClosedError, ValueError, IndexError)


def signature(key, ts, body):
    return hmac.new(key, str(ts).encode() + b":" + body, hashlib.sha256).hexdigest()


def start_body(arg_bytes):
    return b'{"path":"C:\\\\Program Files\\\\App\\\\core.exe","arg":"' + b"a" * arg_bytes + b'","home_dir":null}'


def route_request(key, route):
    """(method, path, extra header fields, body) of a named route, signed now."""
    if route == "ping":
        return "GET", "/ping", [], b""
    method, path, body = {
        "logs": ("GET", "/logs", b""),
        "start": ("POST", "/start", start_body(140)),
        "start100k": ("POST", "/start", start_body(100 * 1024)),
    }[route]
    ts = int(time.time())
    return method, path, [("x-timestamp", str(ts)), ("x-signature", signature(key, ts, body))], body


def remaining(deadline):
    left = deadline - time.monotonic()
    if left <= 0:
        raise TimeoutError
    return left


class H1:
    def __init__(self, port, deadline):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=remaining(deadline))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.pending = b""

    def recv(self, deadline):
        self.sock.settimeout(remaining(deadline))
        data = self.sock.recv(65536)
        if not data:
            raise ConnectionError("closed")
        self.pending += data

    def ask(self, method, path, fields, body, deadline):
        head = f"{method} {path} HTTP/1.1\r\nHost: x\r\n" + "".join(f"{n}: {v}\r\n" for n, v in fields)
        if method == "POST":
            head += f"Content-Length: {len(body)}\r\n"
        self.sock.settimeout(remaining(deadline))
        self.sock.sendall(head.encode() + b"\r\n" + body)
        while b"\r\n\r\n" not in self.pending:
            self.recv(deadline)
        head, _, self.pending = self.pending.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        while len(self.pending) < length:
            self.recv(deadline)
        self.pending = self.pending[length:]
        return lines[0].split(b" ")[1].decode()


class H2:
    def __init__(self, port, deadline):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=remaining(deadline))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=True))
        self.conn.initiate_connection()
        self.sock.sendall(self.conn.data_to_send())
        self.next_id = 1
        # The server's SETTINGS first: its streams' windows start at zero.
        while not any(isinstance(e, h2.events.RemoteSettingsChanged) for e in self.pump(deadline)):
            pass

    def pump(self, deadline):
        self.sock.settimeout(remaining(deadline))
        data = self.sock.recv(65536)
        if not data:
            raise ConnectionError("closed")
        events = self.conn.receive_data(data)
        for e in events:
            if isinstance(e, h2.events.DataReceived):
                self.conn.acknowledge_received_data(e.flow_controlled_length, e.stream_id)
        self.sock.sendall(self.conn.data_to_send())
        return events

    def ask(self, method, path, fields, body, deadline):
        sid = self.next_id
        self.next_id += 2
        head = [(":method", method), (":path", path), (":scheme", "http"), (":authority", "x")] + fields
        if method == "POST":
            head.append(("content-length", str(len(body))))
        self.conn.send_headers(sid, head, end_stream=not body)
        sent, status = 0, None
        while True:
            while sent < len(body) and sid in self.conn.streams:
                n = min(self.conn.local_flow_control_window(sid), self.conn.max_outbound_frame_size, len(body) - sent)
                if n <= 0:
                    break
                self.conn.send_data(sid, body[sent:sent + n], end_stream=sent + n == len(body))
                sent += n
            self.sock.sendall(self.conn.data_to_send())
            for e in self.pump(deadline):
                if isinstance(e, h2.events.ResponseReceived) and e.stream_id == sid:
                    status = dict(e.headers)[b":status"].decode()
                elif isinstance(e, h2.events.StreamEnded) and e.stream_id == sid:
                    return status
                elif isinstance(e, h2.events.StreamReset) and e.stream_id == sid and status is None:
                    return "reset"
                elif isinstance(e, h2.events.ConnectionTerminated):
                    return status or "goaway"


def timed(key, port, name, label=None, client=None):
    """One signed request, printed; returns the client for the next one on its connection."""
    proto, route = name.split("-")
    started = time.monotonic()
    deadline = started + WAIT
    status = None
    try:
        if client is None:
            client = (H1 if proto == "h1" else H2)(port, deadline)
        status = client.ask(*route_request(key, route), deadline)
    except FAILURES:
        pass
    print(label or name, status or "none", f"{time.monotonic() - started:.3f}", flush=True)
    return client


# Raw HTTP/2 for the clients without the key: frames built once and sent as they are.
def hpack_int(value, prefix_bits, first=0):
    top = (1 << prefix_bits) - 1
    if value < top:
        return bytes([first | value])
    out, value = [first | top], value - top
    while value >= 128:
        out.append((value & 127) | 128)
        value >>= 7
    return bytes(out + [value])


def hpack_field(name, value):
    """A literal without indexing and without Huffman coding: no state in either table."""
    return b"\x00" + hpack_int(len(name), 7) + name + hpack_int(len(value), 7) + value


def request_block(method, path, fields):
    block = (b"\x82" if method == "GET" else b"\x83") + b"\x86"  # :method, :scheme http
    block += b"\x04" + hpack_int(len(path), 7) + path + b"\x01\x01x"  # :path, :authority x
    return block + b"".join(hpack_field(n, v) for n, v in fields)


def frame(kind, flags, stream, payload=b""):
    return len(payload).to_bytes(3, "big") + bytes([kind, flags]) + stream.to_bytes(4, "big") + payload


def headers_frames(stream, block, end_stream):
    """HEADERS and as many CONTINUATION frames as the default 16 KiB frame size takes."""
    pieces = [block[i:i + 16384] for i in range(0, len(block), 16384)]
    out = b""
    for i, piece in enumerate(pieces):
        flags = (0x4 if i == len(pieces) - 1 else 0) | (0x1 if i == 0 and end_stream else 0)
        out += frame(0x1 if i == 0 else 0x9, flags, stream, piece)
    return out


def junk_start_block(extra=(), length=None):
    fields = [(b"x-timestamp", str(int(time.time())).encode()), (b"x-signature", JUNK_SIGNATURE.encode())]
    if length is not None:
        fields.append((b"content-length", str(length).encode()))
    return request_block(b"POST", b"/start", fields + list(extra))


class RawH2:
    """A client that sends prepared frames and only watches what comes back."""

    def __init__(self, port, settings=b"", rcvbuf=None):
        self.sock = socket.socket()
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(5)
        self.sock.connect(("127.0.0.1", port))
        self.sock.sendall(PREFACE + frame(0x4, 0, 0, settings))
        self.inbox = b""
        self.received = 0
        self.windows = set()  # streams the server has opened a window for

    def read(self, timeout):
        """Takes what arrives within `timeout`; False once the server has closed."""
        try:
            self.sock.settimeout(timeout)
            data = self.sock.recv(65536)
        except socket.timeout:
            return True
        except OSError:
            return False
        if not data:
            return False
        self.received += len(data)
        self.inbox += data
        while len(self.inbox) >= 9:
            length = int.from_bytes(self.inbox[:3], "big")
            if len(self.inbox) < 9 + length:
                break
            stream = int.from_bytes(self.inbox[5:9], "big") & 0x7FFFFFFF
            if self.inbox[3] == 0x8 and stream:
                self.windows.add(stream)
            self.inbox = self.inbox[9 + length:]
        return True

    def wait_windows(self, count, seconds):
        return wait_windows([self], count, seconds)


def wait_windows(clients, count, seconds):
    """Until `count` streams have a window, or the server has sent nothing for a second."""
    deadline = time.monotonic() + seconds
    quiet = time.monotonic() + 1
    open_clients = list(clients)
    while sum(len(c.windows) for c in clients) < count and time.monotonic() < min(deadline, quiet):
        for c in list(open_clients):
            seen = c.received
            if not c.read(0.01):
                open_clients.remove(c)
            if c.received != seen:
                quiet = time.monotonic() + 1
        if not open_clients:
            break
    return sum(len(c.windows) for c in clients)


def orphaned_budget(port, conns):
    clients = [RawH2(port) for _ in range(conns)]
    block = junk_start_block()
    for i in range(65):
        clients[i % conns].sock.sendall(headers_frames(1 + 2 * (i // conns), block, False))
    print("windows", wait_windows(clients, 64, 5), flush=True)
    for c in clients:
        c.sock.close()


def trickle(port, key, proto, names):
    head = junk_start_block(length=MIB)
    if proto == "h2":
        client = RawH2(port)
        streams = [1 + 2 * i for i in range(64)]
        client.sock.sendall(b"".join(headers_frames(s, head, False) for s in streams))
        client.wait_windows(64, 5)

        def drip():
            client.sock.sendall(b"".join(frame(0x0, 0, s, b" ") for s in streams if s in client.windows))
            client.read(0)
    else:
        ts = int(time.time())
        text = (f"POST /start HTTP/1.1\r\nHost: x\r\nX-Timestamp: {ts}\r\nX-Signature: {JUNK_SIGNATURE}\r\n"
                f"Content-Length: {MIB}\r\n\r\n").encode()
        conns = []
        for _ in range(64):
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(text)
            conns.append(s)

        def drip():
            for s in conns:
                s.sendall(b" ")
    for _ in range(2):  # two bytes each, two seconds apart: bodies still arriving
        drip()
        time.sleep(2)
    drip()
    for name in names:
        timed(key, port, name)


def stalled_cap(port, key, zero_window, unread):
    apps = {proto: timed(key, port, f"{proto}-logs", label=f"first-{proto}-logs") for proto in ("h1", "h2")}
    ping = frame(0x1, 0x5, 1, request_block(b"GET", b"/ping", []))  # END_STREAM | END_HEADERS
    zero = (0x4).to_bytes(2, "big") + (0).to_bytes(4, "big")  # SETTINGS_INITIAL_WINDOW_SIZE 0
    kinds = []  # the two kinds in turn
    for i in range(max(zero_window, unread)):
        kinds += (["h2"] if i < zero_window else []) + (["h1"] if i < unread else [])
    stalled = []  # HTTP/1.1 sockets still being filled
    held = []
    for kind in kinds:
        try:
            if kind == "h2":
                raw = RawH2(port, settings=zero)
                raw.sock.sendall(ping)
                held.append(raw)
            else:
                s = socket.socket()
                # Small buffers, and small segments: Linux sizes the server's send buffer
                # by segments, so that a few hundred answers fill it.
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536)
                s.settimeout(5)
                s.connect(("127.0.0.1", port))
                s.setblocking(False)
                stalled.append(s)
        except OSError:
            pass
    pipelined = b"GET /ping HTTP/1.1\r\nHost: x\r\n\r\n" * 512
    sent = {s: 0 for s in stalled}
    deadline = time.monotonic() + 15
    progress = time.monotonic()
    # Until the server has taken nothing from any of them for 500 ms: its sends block.
    while sent and time.monotonic() - progress < 0.5 and time.monotonic() < deadline:
        for s in list(sent):
            try:
                sent[s] += s.send(pipelined)
                progress = time.monotonic()
                if sent[s] > 16 * MIB:
                    del sent[s]
            except BlockingIOError:
                pass
            except OSError:
                del sent[s]
        time.sleep(0.01)
    for proto, client in apps.items():
        for route in ("logs", "ping"):
            timed(key, port, f"{proto}-{route}", label=f"kept-{proto}-{route}", client=client)
    for name in ("h1-logs", "h1-ping", "h2-logs", "h2-ping"):
        timed(key, port, name)


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def waiting_heads(port, key, pid, conns, streams):
    idle = status_kib(pid, "VmRSS")
    # 30 fields of 2,000 bytes: 60 KiB as the server counts a head, under its 64 KiB limit.
    pads = [(f"x-pad-{i:02}".encode(), b"p" * 2000) for i in range(30)]
    block = junk_start_block(pads)
    clients = [RawH2(port) for _ in range(conns)]
    sel = selectors.DefaultSelector()
    for c in clients:
        c.sock.setblocking(False)
        c.out = memoryview(b"".join(headers_frames(1 + 2 * i, block, False) for i in range(streams)))
        sel.register(c.sock, selectors.EVENT_READ | selectors.EVENT_WRITE, c)
    deadline = time.monotonic() + 30
    while any(len(c.out) for c in clients) and time.monotonic() < deadline:
        for key_event, mask in sel.select(timeout=0.5):
            c = key_event.data
            try:
                if mask & selectors.EVENT_READ and not c.sock.recv(65536):
                    c.out = c.out[len(c.out):]
                if mask & selectors.EVENT_WRITE and len(c.out):
                    c.out = c.out[c.sock.send(c.out):]
            except BlockingIOError:
                pass
            except OSError:
                c.out = c.out[len(c.out):]
            if not len(c.out):
                sel.modify(c.sock, selectors.EVENT_READ, c)
    # Until the server has taken it all in: its resident size stops growing.
    last = -1
    for _ in range(30):
        time.sleep(0.2)
        now = status_kib(pid, "VmRSS")
        if abs(now - last) < 256:
            break
        last = now
    print("memory", idle, status_kib(pid, "VmHWM"), flush=True)
    for name in ("h1-logs", "h2-logs"):
        timed(key, port, name)
    for c in clients:
        c.sock.close()


def main():
    port, key, mode, args = int(sys.argv[1]), bytes.fromhex(sys.argv[2]), sys.argv[3], sys.argv[4:]
    if mode == "signed":
        for name in args:
            timed(key, port, name)
    elif mode == "orphaned-budget":
        orphaned_budget(port, int(args[0]))
    elif mode == "trickle":
        trickle(port, key, args[0], args[1:])
    elif mode == "stalled-cap":
        stalled_cap(port, key, int(args[0]), int(args[1]))
    elif mode == "waiting-heads":
        waiting_heads(port, key, int(args[0]), int(args[1]), int(args[2]))
    else:
        sys.exit(f"unknown mode {mode}")


if __name__ == "__main__":
    main()
