#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_clients, fuzz_signed and fuzz_h2frames into
fuzz/corpus/<target>/, in the input formats their sources describe. Rerun after a
format changes; the files are kept in the tree."""
import hashlib
import hmac
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    os.makedirs(os.path.join(here, target), exist_ok=True)
    with open(os.path.join(here, target, name), "wb") as f:
        f.write(data)


# fuzz_clients: [limits][cap] then [client << 4 | kind][arguments...]
OPEN, RAW, H1, H1_CHUNKED, H1_PLAIN, H2_OPEN, H2_HEADERS, H2_DATA, H2_FRAME, SEND, WAIT, HALF, RESET, CLOSE, H2_END, EXTRA = range(16)
TOGGLE_READING, CROWD, CROWD_CLOSE = 0, 1, 2
BIG_LOGS = 0x80
HOLD = 0x80


def step(client, kind, *args):
    return bytes([client << 4 | kind, *args])


def raw(client, text):
    return step(client, RAW, len(text)) + text


def length(index):  # the body length's bits in a request's argument
    return index << 1


write("clients", "stalled_head",
      bytes([0x00, 2]) + raw(0, b"GET /ping HTTP/1.1\r\nHost") + step(1, OPEN) + step(0, WAIT, 200))
write("clients", "budget_wait",
      bytes([0x3F, 3]) + step(0, H1, length(5) | HOLD) + step(0, SEND, 129) + step(0, WAIT, 5) +
      step(1, H1, length(5)) + step(1, WAIT, 20) + step(0, CLOSE) + step(1, WAIT, 50))
write("clients", "h2_two_bodies",
      bytes([0x2A, 3]) + step(0, H2_OPEN, 1) + step(0, WAIT, 5) + step(0, H2_HEADERS, length(5) | 0x10) +
      step(0, WAIT, 5) + step(0, H2_HEADERS, length(5) | 0x10) + step(0, WAIT, 5) + step(0, H2_DATA, 5) +
      step(0, WAIT, 5) + step(0, CLOSE) + step(1, WAIT, 30))
write("clients", "evict_at_cap",
      bytes([0x15, 0]) + step(0, OPEN) + step(0, WAIT, 5) + step(1, H1_PLAIN, 0) + step(1, WAIT, 5) +
      step(2, OPEN) + step(2, WAIT, 5) + step(3, H1_PLAIN, 1) + step(3, WAIT, 30))
write("clients", "chunked_trailer",
      bytes([0x3F, 3]) + step(0, H1_CHUNKED, 0x40 | (1 << 4) | length(3)) + step(0, WAIT, 20) +
      step(0, H1_CHUNKED, 0x41 | (2 << 4) | length(4)) + step(0, WAIT, 20) + step(0, HALF) + step(0, WAIT, 20))
write("clients", "reset_mid_body",
      bytes([0x3F, 3]) + step(0, H1, length(4) | 0x10 | HOLD) + step(0, SEND, 130) + step(0, WAIT, 10) +
      step(0, RESET) + step(1, H2_OPEN, 0) + step(1, H2_HEADERS, length(3) | 0x11) + step(1, WAIT, 10) +
      step(1, H2_DATA, 8 | 4) + step(1, WAIT, 20))
# The client's end in the same read as its second request: the server must see it then.
write("clients", "end_with_request",
      bytes([0x3F, 3]) + step(0, H1_PLAIN, 0) + step(0, WAIT, 20) + step(0, H1_PLAIN, 0) + step(0, HALF) +
      step(0, WAIT, 200))
write("clients", "keep_alive_then_idle",
      bytes([0x00, 3]) + step(0, H1_PLAIN, 0) + step(0, H1_PLAIN, 2) + step(0, WAIT, 100))
# A crowd past the trim peak (24 in this target) that closes: the registry halves its
# peak on the way down, and again, until few are left.
write("clients", "crowd_closes",
      bytes([0x3F, 3]) + step(0, EXTRA, CROWD, 30, 1) + step(0, EXTRA, CROWD, 10, 0) + step(0, WAIT, 5) +
      step(0, EXTRA, CROWD_CLOSE, 0) + step(0, WAIT, 5))
# A crowd beyond the cap (40): the oldest unsigned ones make room.
write("clients", "crowd_past_cap", bytes([0x3F, 2]) + step(0, EXTRA, CROWD, 46, 2) + step(0, WAIT, 30))
# A 96 KiB "logs" answer to a client that has stopped reading: the write phase and its
# limit; a second client that reads again in time gets all of it.
write("clients", "unread_logs",
      bytes([0x3F | BIG_LOGS, 3]) + step(0, OPEN) + step(0, EXTRA, TOGGLE_READING, 0) + step(0, H1_PLAIN, 1) +
      step(1, OPEN) + step(1, EXTRA, TOGGLE_READING, 0) + step(1, H1_PLAIN, 1) + step(1, WAIT, 50) +
      step(1, EXTRA, TOGGLE_READING, 0) + step(0, WAIT, 200))
# 1.1 MB bodies, beyond the limit: declared (refused from the head, the rest read past),
# and HTTP/2 DATA without a length (refused as the server's copy crosses the limit).
write("clients", "declared_beyond_limit", bytes([0x3F, 3]) + step(0, H1, length(7)) + step(0, WAIT, 20))
write("clients", "h2_beyond_limit",
      bytes([0x3F, 3]) + step(0, H2_OPEN, 1) + step(0, WAIT, 5) + step(0, H2_HEADERS, length(7)) + step(0, WAIT, 5) +
      step(0, H2_DATA, 7) + step(0, WAIT, 20))
# A stream's DATA sent, before the client has seen the server's settings, while the
# stream waits for the body budget that another holds: past the default window, the
# connection fails.
write("clients", "h2_early_data",
      bytes([0x7F, 3]) + step(0, H2_OPEN, 0) + step(0, H2_HEADERS, length(5) | 0x10) + step(0, WAIT, 2) +
      step(0, H2_HEADERS, length(7)) + step(0, H2_DATA, 6) + step(0, WAIT, 20))
# A 1.1 MB chunked body: beyond the limit, undeclared.
write("clients", "chunked_beyond_limit", bytes([0x3F, 3]) + step(0, H1_CHUNKED, (3 << 4) | length(7)) + step(0, WAIT, 20))
# A 4,000-byte body in one-byte chunks (24 KB, more than one read), then the client
# goes: it must be parsed a read at a time, not a chunk per read operation, to end
# within the bound.
write("clients", "chunked_one_byte_chunks",
      bytes([0x0B, 0x5D]) + step(0, H1_CHUNKED, 0x07) + step(5, CLOSE) + step(7, WAIT, 42))

# fuzz_signed: [framing: 0 length, 1 chunked, 2 HTTP/2][flags][trailer length][delay][cut count][cuts...][body]
PRIORITY, EXPECT, DECLARE, SPLIT_HEAD, EXTENSIONS, ONE_WRITE = 1, 2, 4, 8, 16, 32


def trailers(n):
    return n << 6


def signed(framing, flags, trailer_length, cuts, body, delay=0):
    return bytes([framing, flags, trailer_length, delay, len(cuts), *cuts]) + body


# Framing bits 2-3 at 2 (object) or 3 (array): the record built from 0-separated strings.
OBJECT, ARRAY = 2 << 2, 3 << 2
write("signed", "record_object_http2", signed(OBJECT | 2, DECLARE, 0, [5], b"C:\\core.exe\0-x \"y\"\0C:\\home"))
write("signed", "record_array_length", signed(ARRAY, PRIORITY, 0, [3], b"a.exe\0"))
write("signed", "record_array_chunked", signed(ARRAY | 1, trailers(3), 40, [1, 9, 9], b"p\0\x01\x1f\xc3\xa9"))
write("signed", "length_start", signed(0, 0, 0, [], b'["p","a",null]'))
write("signed", "length_priority_expect", signed(0, PRIORITY | EXPECT | SPLIT_HEAD, 0, [100], b'["n",false]'))
write("signed", "chunked_trailer_start",
      signed(1, trailers(2), 100, [40, 128, 200], b'{"path":"C:\\\\core.exe","arg":"x","home_dir":null}'))
write("signed", "chunked_trailer_priority",
      signed(1, PRIORITY | EXTENSIONS | ONE_WRITE | trailers(1), 250, [7], b'{"process_name":"a.exe","enable":true}'))
write("signed", "http2_priority", signed(2, PRIORITY | DECLARE, 0, [60, 60, 190], b'{"process_name":"b","enable":false}'))
write("signed", "http2_start_continuation", signed(2, SPLIT_HEAD, 0, [10], b'["C:\\\\core.exe","",null]'))
# Bodies that come after their time stamp's window: refused at the body's deadline.
write("signed", "stale_length_body", signed(0, SPLIT_HEAD, 0, [], b'["p","a",null]', delay=7))
write("signed", "stale_http2_body", signed(2, DECLARE, 0, [], b'["n",true]', delay=9))
write("signed", "late_chunked_body", signed(1, PRIORITY | SPLIT_HEAD, 0, [3], b'["n",true]', delay=5))
write("signed", "http2_invalid", signed(2, DECLARE | ONE_WRITE, 0, [], b'{"path":1}'))

# fuzz_h2frames: [opening] then per frame [control][type][flags][stream][length: 2][payload]
FLUSH, HPACK, BARE, END_WITH_LAST, TIME, BULK = 1, 2, 4, 16, 32, 64
WINDOW_1M, BIG_LOG = 0x60, 0x80
DATA, HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY, WINDOW_UPDATE, CONTINUATION = 0, 1, 3, 4, 6, 7, 8, 9
END_STREAM, ACK, END_HEADERS = 1, 1, 4


def frame(control, type_, flags, stream, payload=b""):
    return bytes([control, type_, flags, stream]) + struct.pack(">H", len(payload)) + payload


def fields(*pairs):
    return "\n".join(f"{n}:{v}" for n, v in pairs).encode()


def post(path, declared=None):
    pairs = [(":method", "POST"), (":scheme", "http"), (":authority", "x"), (":path", path),
             ("x-timestamp", "1000"), ("x-signature", "0" * 64)]
    if declared is not None:
        pairs.append(("content-length", str(declared)))
    return fields(*pairs)


def signature(timestamp, body=b""):
    return hmac.new(b"fuzz-key", str(timestamp).encode() + b":" + body, hashlib.sha256).hexdigest()


def h2(name, data, opening=WINDOW_1M):
    write("h2frames", name, bytes([opening]) + data)


def wait(seconds, stop=False, resume=False):
    return frame(TIME, seconds, (1 if stop else 0) | (2 if resume else 0), 0)


settings = frame(0, SETTINGS, 0, 0)
signed_logs = fields((":method", "GET"), (":scheme", "http"), (":authority", "x"), (":path", "/logs"),
                     ("x-timestamp", "1000"), ("x-signature", signature(1000)))
# The preface split over two reads.
h2("preface_split", settings + frame(HPACK, HEADERS, END_STREAM | END_HEADERS, 1,
                                     fields((":method", "GET"), (":scheme", "http"), (":authority", "x"),
                                            (":path", "/ping"))), 7 | WINDOW_1M)
# A large answer to a client that stops reading: the write phase, then its limit.
h2("unread_logs", wait(0, stop=True) + settings + frame(FLUSH, SETTINGS, ACK, 0) +
   frame(HPACK | FLUSH, HEADERS, END_STREAM | END_HEADERS, 1, signed_logs) + wait(40), BIG_LOG)
# A header block beyond the limit, over a HEADERS frame and four CONTINUATIONs: 431.
big = fields(*[(f"x-big-{i}", "v" * 3000) for i in range(5)])
h2("header_limit", settings + frame(HPACK, HEADERS, 0, 1, fields((":method", "GET"), (":scheme", "http"),
                                                                 (":authority", "x"), (":path", "/ping"))) +
   frame(HPACK, CONTINUATION, 0, 1, big) + frame(HPACK, CONTINUATION, 0, 1, big) +
   frame(HPACK, CONTINUATION, 0, 1, big) + frame(HPACK, CONTINUATION, 0, 1, big) +
   frame(HPACK | FLUSH, CONTINUATION, END_HEADERS | END_STREAM, 1, big))
# An undeclared body beyond 1 MiB.
h2("body_beyond_limit", settings + frame(FLUSH, SETTINGS, ACK, 0) +
   frame(HPACK | FLUSH, HEADERS, END_HEADERS, 1, post("/start")) + frame(BULK | FLUSH, 130, END_STREAM, 1))
# A stalled body: the body limit, then its 400.
h2("stalled_body", settings + frame(FLUSH, SETTINGS, ACK, 0) +
   frame(HPACK | FLUSH, HEADERS, END_HEADERS, 1, post("/start", 100)) + frame(FLUSH, DATA, 0, 1, b"[") + wait(31))
h2("ping_get",
      settings + frame(HPACK, HEADERS, END_STREAM | END_HEADERS, 1,
                       fields((":method", "GET"), (":scheme", "http"), (":authority", "x"), (":path", "/ping"))))
h2("two_bodies_one_budget",
      settings + frame(FLUSH, SETTINGS, ACK, 0) + frame(HPACK | FLUSH, HEADERS, END_HEADERS, 1, post("/start", 40000)) +
      frame(HPACK | FLUSH, HEADERS, END_HEADERS, 3, post("/start", 40000)) + frame(0, DATA, 0, 1, b"x" * 100))
h2("control_frames",
      settings + frame(0, PING, 0, 0, b"12345678") + frame(0, WINDOW_UPDATE, 0, 0, struct.pack(">I", 1000)) +
      frame(FLUSH, RST_STREAM, 0, 1, struct.pack(">I", 8)) + frame(0, GOAWAY, 0, 0, struct.pack(">II", 0, 0)))
h2("continuation",
      settings + frame(HPACK, HEADERS, END_STREAM, 1, fields((":method", "GET"), (":scheme", "http"))) +
      frame(HPACK, CONTINUATION, END_HEADERS, 1,
            fields((":authority", "x"), (":path", "/logs"), ("x-timestamp", "1000"), ("x-signature", "0" * 64))))
# A frame header that declares more than comes: the client ends inside the frame.
h2("cut_frame", settings + frame(BARE, 0, 0, 0, bytes([0, 0, 40, DATA, 0, 0, 0, 0, 1]) + b"x" * 10))
h2("body_after_window",
      settings + frame(FLUSH, SETTINGS, ACK, 0) + frame(HPACK | FLUSH, HEADERS, END_HEADERS, 1, post("/set_priority", 11)) +
      frame(0, DATA, END_STREAM, 1, b'["n",true] '))
# The client's end right behind part of a body, in the same read of the server's.
h2("end_inside_body",
      settings + frame(FLUSH, SETTINGS, ACK, 0) + frame(HPACK | FLUSH, HEADERS, END_HEADERS, 1, post("/start", 400)) +
      frame(FLUSH, PING, 0, 0, b"12345678") + frame(END_WITH_LAST, DATA, 0, 1, b'["p","a",null]      '))
# The same behind a frame of an unknown type, which nothing answers.
h2("end_after_unknown_frame", settings + frame(FLUSH, SETTINGS, ACK, 0) + frame(END_WITH_LAST, 0x20, 0, 0, b"x"))
