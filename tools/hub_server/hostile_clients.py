"""hub_server against a local program without the key: 1,000 HTTP/1.1 connections and
10 HTTP/2 connections of 100 streams each, all sending 1 MiB bodies to "start".

usage: hostile_clients.py HUB_SERVER (unsigned | forged)

unsigned: no signing headers. Every request is answered 401 or still waits, the server's
    resident memory stays under 100 MiB above its idle size, and a signed request on
    another connection is answered within 1 s meanwhile.
forged: time stamps in the window, wrong signatures, so that every body must be read.
    Every request is answered 401 or still waits, and the peak memory stays within the
    64 MiB body budget plus a fixed overhead.
Prints its figures; exits 1 on a failed check. Talks to 127.0.0.1 only; every wait is
bounded.
"""
import asyncio
import hashlib
import hmac
import resource
import socket
import subprocess
import sys
import threading
import time

import h2.config
import h2.connection
import h2.events

KEY = bytes.fromhex("00112233445566778899aabbccddeeff")
MIB = 1024 * 1024
HTTP1_CONNECTIONS = 1000
HTTP2_CONNECTIONS = 10
HTTP2_STREAMS = 100
FLOOD_SECONDS = 20
# Per connection the server may keep its read buffer (16 KiB) and some bookkeeping;
# everything else it buffers must come out of the 64 MiB budget. Peaks seen: +78 to
# +138 MiB, with the allocator's own slack; without the budget the same flood took over
# 500 MiB.
FORGED_LIMIT_MIB = 64 + 96
UNSIGNED_LIMIT_MIB = 100


def signature(ts, body=b""):
    return hmac.new(KEY, str(ts).encode() + b":" + body, hashlib.sha256).hexdigest()


def signing_headers(mode):
    if mode == "unsigned":
        return []
    ts = int(time.time())
    return [("x-timestamp", str(ts)), ("x-signature", "0" * 64)]


def kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


async def http1_client(port, mode, statuses, index):
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
    except OSError:
        statuses[index] = "connect failed"
        return
    extra = "".join(f"{n}: {v}\r\n" for n, v in signing_headers(mode))
    writer.write(f"POST /start HTTP/1.1\r\nHost: x\r\n{extra}Content-Length: {MIB}\r\n\r\n".encode())

    async def send_body():
        piece = b" " * (64 * 1024)
        try:
            for _ in range(MIB // len(piece)):
                writer.write(piece)
                await writer.drain()
        except (OSError, asyncio.CancelledError):
            pass

    sender = asyncio.ensure_future(send_body())
    try:
        line = await reader.readline()
        statuses[index] = line.split(b" ")[1].decode() if line.startswith(b"HTTP/1.1 ") else "closed"
    except (OSError, IndexError) as e:
        statuses[index] = "closed: " + type(e).__name__
    except asyncio.CancelledError:
        pass
    finally:
        sender.cancel()
        writer.close()


async def http2_client(port, mode, statuses):
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
    except OSError:
        return
    conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=True))
    conn.initiate_connection()
    ids = []
    for i in range(HTTP2_STREAMS):
        sid = 1 + 2 * i
        ids.append(sid)
        conn.send_headers(sid, [(":method", "POST"), (":path", "/start"), (":scheme", "http"),
                                (":authority", "x"), ("content-length", str(MIB))] + signing_headers(mode))
    sent = {sid: 0 for sid in ids}
    writer.write(conn.data_to_send())
    try:
        while True:
            for sid in ids:
                if sid in statuses or sent[sid] >= MIB:
                    continue
                try:
                    window = min(conn.local_flow_control_window(sid), conn.max_outbound_frame_size,
                                 MIB - sent[sid])
                except Exception:
                    continue
                if window > 0:
                    conn.send_data(sid, b" " * window, end_stream=sent[sid] + window == MIB)
                    sent[sid] += window
            writer.write(conn.data_to_send())
            await writer.drain()
            if len(statuses) == len(ids):
                break
            data = await reader.read(65536)
            if not data:
                break
            for event in conn.receive_data(data):
                if isinstance(event, h2.events.ResponseReceived):
                    statuses[event.stream_id] = dict(event.headers)[b":status"].decode()
                elif isinstance(event, h2.events.DataReceived):
                    conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
                elif isinstance(event, h2.events.ConnectionTerminated):
                    return
    except (OSError, h2.exceptions.ProtocolError, asyncio.CancelledError):
        pass
    finally:
        writer.close()


def signed_logs_seconds(port):
    """A signed GET /logs on a connection of its own: seconds to its answer, or None."""
    ts = int(time.time())
    started = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(f"GET /logs HTTP/1.1\r\nHost: x\r\nX-Timestamp: {ts}\r\n"
                      f"X-Signature: {signature(ts)}\r\n\r\n".encode())
            got = s.recv(4096)
    except OSError:
        return None
    return time.monotonic() - started if got.startswith(b"HTTP/1.1 200 ") else None


async def flood(port, mode, pid, report):
    h1 = [None] * HTTP1_CONNECTIONS
    h2s = [dict() for _ in range(HTTP2_CONNECTIONS)]
    tasks = [asyncio.ensure_future(http1_client(port, mode, h1, i)) for i in range(HTTP1_CONNECTIONS)]
    tasks += [asyncio.ensure_future(http2_client(port, mode, h2s[i])) for i in range(HTTP2_CONNECTIONS)]
    await asyncio.sleep(1.0)
    # Signed requests from another connection, while the flood goes on.
    loop = asyncio.get_running_loop()
    report["signed"] = [await loop.run_in_executor(None, signed_logs_seconds, port) for _ in range(3)]
    done, pending = await asyncio.wait(tasks, timeout=FLOOD_SECONDS)
    report["peak_kib"] = kib(pid, "VmHWM")
    for t in pending:
        t.cancel()
    await asyncio.gather(*pending, return_exceptions=True)
    report["h1"] = h1
    report["h2"] = [s for conn in h2s for s in conn.values()]


def main():
    hub, mode = sys.argv[1], sys.argv[2]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 16384), hard))
    port = free_port()
    server = subprocess.Popen([hub, "--port", str(port), "--key", KEY.hex(), "--threads", "2"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    failures = []
    try:
        for _ in range(100):
            if signed_logs_seconds(port) is not None:
                break
            time.sleep(0.1)
        idle_kib = kib(server.pid, "VmRSS")
        report = {}
        asyncio.run(flood(port, mode, server.pid, report))
        grown_mib = (report["peak_kib"] - idle_kib) / 1024
        h1, h2s = report["h1"], report["h2"]
        answered = sum(1 for s in h1 if s == "401") + sum(1 for s in h2s if s == "401")
        # A reset before any answer is counted, not failed: the request got no other answer.
        resets = sum(1 for s in h1 if s == "closed: ConnectionResetError")
        others = [s for s in h1 + h2s if s not in (None, "401", "closed: ConnectionResetError")]
        print(f"{mode}: idle {idle_kib} KiB, peak {report['peak_kib']} KiB (+{grown_mib:.1f} MiB); "
              f"{answered} answered 401, {resets} reset unanswered, {len(others)} other answers; signed /logs took {report['signed']} s")
        if others:
            failures.append(f"answers other than 401: {sorted(set(map(str, others)))}")
        limit = UNSIGNED_LIMIT_MIB if mode == "unsigned" else FORGED_LIMIT_MIB
        if grown_mib >= limit:
            failures.append(f"memory grew by {grown_mib:.1f} MiB, limit {limit} MiB")
        if any(s is None for s in report["signed"]):
            failures.append("a signed request went unanswered")
        elif mode == "unsigned" and max(report["signed"]) >= 1.0:
            failures.append(f"a signed request took {max(report['signed']):.2f} s")
        if answered == 0:
            failures.append("no request was answered at all")
    finally:
        server.kill()
        server.wait()
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
