"""HTTP/2 probes with python3-h2 for the hub's tests: prints one line per probe.

usage: h2_probe.py PORT (big-body TIMESTAMP SIGNATURE | rapid-reset | big-header | idle |
                        stalled-body TIMESTAMP SIGNATURE | slow-reader TIMESTAMP SIGNATURE)
"""
import socket
import sys
import time

import h2.config
import h2.connection
import h2.events
import h2.settings


def connect(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=True))
    conn.initiate_connection()
    sock.sendall(conn.data_to_send())
    return sock, conn


def pump(sock, conn, until):
    """Reads events until `until(events)` is true or the server closes."""
    seen = []
    while not until(seen):
        data = sock.recv(65536)
        if not data:
            break
        for event in conn.receive_data(data):
            seen.append(event)
            if isinstance(event, h2.events.DataReceived):
                conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
        sock.sendall(conn.data_to_send())
    return seen


def answer(events, stream_id):
    status, body = None, b""
    for e in events:
        if isinstance(e, h2.events.ResponseReceived) and e.stream_id == stream_id:
            status = dict(e.headers)[b":status"].decode()
        if isinstance(e, h2.events.DataReceived) and e.stream_id == stream_id:
            body += e.data
    return status, body.decode()


def ended(stream_id):
    return lambda evs: any(isinstance(e, h2.events.StreamEnded) and e.stream_id == stream_id for e in evs)


def big_body(port, timestamp, signature):
    sock, conn = connect(port)
    headers = [(":method", "POST"), (":path", "/start"), (":scheme", "http"), (":authority", "x"),
               ("x-timestamp", timestamp), ("x-signature", signature)]
    conn.send_headers(1, headers)
    body = b" " * (1024 * 1024 + 1)
    sent = 0
    while sent < len(body):
        window = min(conn.local_flow_control_window(1), conn.max_outbound_frame_size)
        if window == 0:
            pump(sock, conn, lambda evs: conn.local_flow_control_window(1) > 0 or ended(1)(evs))
            continue
        chunk = body[sent:sent + window]
        sent += len(chunk)
        conn.send_data(1, chunk, end_stream=sent == len(body))
        sock.sendall(conn.data_to_send())
    print(*answer(pump(sock, conn, ended(1)), 1))


def rapid_reset(port):
    """Opens and resets streams in a burst; the server must answer with GOAWAY."""
    sock, conn = connect(port)
    headers = [(":method", "GET"), (":path", "/ping"), (":scheme", "http"), (":authority", "x")]
    stream_id = 1
    for _ in range(3000):
        conn.send_headers(stream_id, headers)
        conn.reset_stream(stream_id)
        stream_id += 2
    received = b""
    try:
        sock.sendall(conn.data_to_send())
        while True:
            data = sock.recv(65536)
            if not data:
                break
            received += data
    except OSError:
        pass
    frame_types = []
    pos = 0
    while pos + 9 <= len(received):
        length = int.from_bytes(received[pos:pos + 3], "big")
        frame_types.append(received[pos + 3])
        pos += 9 + length
    print("goaway" if 7 in frame_types else "no-goaway")


def big_header(port):
    sock, conn = connect(port)
    conn.send_headers(1, [(":method", "GET"), (":path", "/ping"), (":scheme", "http"), (":authority", "x"),
                          ("x-big", "a" * 70000)], end_stream=True)
    sock.sendall(conn.data_to_send())
    events = pump(sock, conn, lambda evs: ended(1)(evs) or any(
        isinstance(e, (h2.events.StreamReset, h2.events.ConnectionTerminated)) for e in evs))
    print(answer(events, 1)[0])


def terminated(evs):
    return any(isinstance(e, h2.events.ConnectionTerminated) for e in evs)


def idle(port):
    """Opens the connection and says nothing more: the server must end it with GOAWAY."""
    sock, conn = connect(port)
    sock.settimeout(20)
    events = pump(sock, conn, terminated)
    print("goaway" if terminated(events) else "closed without goaway")


def stalled_body(port, timestamp, signature):
    """Sends 10 of the 100 bytes it declares, then nothing: answered 400, then GOAWAY."""
    sock, conn = connect(port)
    sock.settimeout(20)
    conn.send_headers(1, [(":method", "POST"), (":path", "/start"), (":scheme", "http"), (":authority", "x"),
                          ("content-length", "100"), ("x-timestamp", timestamp), ("x-signature", signature)])
    sock.sendall(conn.data_to_send())
    pump(sock, conn, lambda evs: conn.local_flow_control_window(1) >= 10)
    conn.send_data(1, b"x" * 10)
    sock.sendall(conn.data_to_send())
    events = pump(sock, conn, lambda evs: ended(1)(evs) and terminated(evs))
    status, body = answer(events, 1)
    print(status, body, "goaway" if terminated(events) else "no-goaway")


def slow_reader(port, timestamp, signature):
    """Asks for the log 40 times with windows wide open and reads nothing for a second, so
    that the server's socket fills; then reads everything, and asks for /ping. Prints the
    number of answers as long as the first, that length, and the /ping status."""
    sock, conn = connect(port)
    sock.settimeout(20)
    conn.update_settings({h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 2**31 - 1})
    conn.increment_flow_control_window(2**31 - 1 - 65535)
    headers = [(":method", "GET"), (":path", "/logs"), (":scheme", "http"), (":authority", "x"),
               ("x-timestamp", timestamp), ("x-signature", signature)]
    streams = list(range(1, 81, 2))
    for stream_id in streams:
        conn.send_headers(stream_id, headers, end_stream=True)
    sock.sendall(conn.data_to_send())
    time.sleep(1)
    events = pump(sock, conn, lambda evs: all(ended(s)(evs) for s in streams))
    lengths = [len(answer(events, s)[1]) for s in streams]
    whole = sum(1 for n in lengths if n == lengths[0] and n > 0)
    conn.send_headers(81, [(":method", "GET"), (":path", "/ping"), (":scheme", "http"), (":authority", "x")],
                      end_stream=True)
    sock.sendall(conn.data_to_send())
    print(whole, lengths[0], answer(pump(sock, conn, ended(81)), 81)[0])


if __name__ == "__main__":
    port = int(sys.argv[1])
    probe = sys.argv[2]
    if probe == "big-body":
        big_body(port, sys.argv[3], sys.argv[4])
    elif probe == "rapid-reset":
        rapid_reset(port)
    elif probe == "idle":
        idle(port)
    elif probe == "stalled-body":
        stalled_body(port, sys.argv[3], sys.argv[4])
    elif probe == "slow-reader":
        slow_reader(port, sys.argv[3], sys.argv[4])
    else:
        big_header(port)
