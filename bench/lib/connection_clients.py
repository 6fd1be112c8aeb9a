"""Clients for bench/connect.sh, loopback only, every loop bounded.

  sequential PORT N            N connections one after another, each a GET /ping with
                               "Connection: close", read to the server's end
  burst PORT N                 N connects at once, then a GET /ping on each; prints the
                               seconds from the first connect to the last answer
  idle PORT N spoke|silent PID...
                               holds N connections (after one request each, or with
                               nothing sent), prints the resident bytes they add to PIDs
"""
import selectors
import socket
import sys
import time

REQUEST = b"GET /ping HTTP/1.1\r\nHost: x\r\n\r\n"
CLOSE_REQUEST = b"GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"


def sequential(port, n):
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(CLOSE_REQUEST)
        while s.recv(4096):
            pass
        s.close()


def burst(port, n, limit=30.0):
    sel = selectors.DefaultSelector()
    start = time.monotonic()
    for _ in range(n):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        sel.register(s, selectors.EVENT_WRITE, b"")
    answered = 0
    while answered < n and time.monotonic() - start < limit:
        for key, events in sel.select(timeout=1):
            s = key.fileobj
            if events & selectors.EVENT_WRITE:
                s.send(REQUEST)
                sel.modify(s, selectors.EVENT_READ, b"")
                continue
            got = key.data + s.recv(4096)
            if b"\r\n\r\n" in got:
                answered += 1
                sel.unregister(s)
                s.close()
            else:
                sel.modify(s, selectors.EVENT_READ, got)
    elapsed = time.monotonic() - start
    print(f"{elapsed:.3f}" if answered == n else f"{elapsed:.3f}(only {answered})")


def rss(pids):
    total = 0
    for p in pids:
        with open(f"/proc/{p}/status") as f:
            total += sum(int(l.split()[1]) for l in f if l.startswith("VmRSS"))
    return total * 1024


def idle(port, n, spoke, pids):
    time.sleep(0.5)
    base = rss(pids)
    conns = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        if spoke:
            s.sendall(REQUEST)
            got = b""
            while b"\r\n\r\n" not in got:
                chunk = s.recv(4096)
                if not chunk:
                    break
                got += chunk
        conns.append(s)
    time.sleep(1)
    print((rss(pids) - base) // n)
    for s in conns:
        s.close()


def main():
    mode, port, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    if mode == "sequential":
        sequential(port, n)
    elif mode == "burst":
        burst(port, n)
    else:
        idle(port, n, sys.argv[4] == "spoke", sys.argv[5:])


main()
