// Signed "start" and "set_priority" requests to an in-memory server, framed as the input chooses:
// HTTP/1.1 with a Content-Length, HTTP/1.1 chunked with trailer fields, or HTTP/2
// HEADERS and DATA frames cut where the input says. The harness signs every body, so
// that each passes authentication and is judged by its body alone: the fake core
// operation must receive exactly what the project's own parser (read_start_params,
// read_priority_params) reads from the body, a valid body must reach it once and be
// answered 200, an invalid one never, answered 400.
//
// Input: [framing][flags][trailer length][delay][cut count][cuts...][body...]; framing
// bits 2-3 at 2 or 3 build the body as the route's record (object or array form) from
// the rest's 0-separated strings, so that most bodies are valid. Delay bits 0-3: the
// seconds that pass on the server's clock after the head (HTTP/2: once the window is
// open) before the rest of the body; beyond 5, a body still to come is refused as its
// stale time stamp would be, answered 401.
#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <nghttp2/nghttp2.h>

#include "core/expected_core_sha256.h"
#include "fuzz_support.h"
#include "service/hub/params.h"
#include "support/ascii_case.h"

namespace orvik {
const std::string_view EXPECTED_CORE_SHA256 = "0000000000000000000000000000000000000000000000000000000000000000";
}

namespace {

using namespace orvik::fuzz;

enum class Framing { length, chunked, http2 };

struct Plan {
    Framing framing = Framing::length;
    bool priority = false;  // "set_priority", else "start"
    bool expect_continue = false;
    bool declare_length = false;  // HTTP/2: a content-length field
    bool split_head = false;      // HTTP/2: HEADERS and a CONTINUATION; HTTP/1.1: the head in its own write
    bool chunk_extensions = false;
    bool one_write = false;  // everything at once rather than a write per piece
    unsigned trailers = 0;
    std::size_t trailer_length = 0;
    std::chrono::seconds delay{0};  // between the head and the rest of the body
    std::vector<std::size_t> cuts;  // into the body, ascending
    std::string body;
};

// An exchange's answer, 0 when none came, and whether the delay came while the body
// was not all sent.
struct Outcome {
    unsigned status = 0;
    bool delayed = false;
};

// A JSON string of the bytes: quote, backslash and control characters escaped, the rest
// (invalid UTF-8 too) as it is.
std::string json_string(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The route's record from up to three 0-separated strings: path, arg and home_dir (null
// when there is no third), or process_name and enable (whether a second is there).
std::string record_of(bool priority, bool array, std::string_view rest) {
    // There is at least one part, empty if the input is. Whatever follows a third separator is
    // dropped: a, b, c, d separated by zero bytes give the parts a, b and c.
    std::vector<std::string_view> parts;
    while (parts.size() < 3) {
        const std::size_t end = rest.find('\0');
        parts.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    // A part that is missing becomes the empty JSON string, so an input without a separator still
    // makes a complete record.
    auto part = [&](std::size_t i) { return i < parts.size() ? json_string(parts[i]) : std::string("\"\""); };
    if (priority) {
        const std::string enable = parts.size() > 1 ? "true" : "false";
        return array ? "[" + part(0) + "," + enable + "]"
                     : "{\"process_name\":" + part(0) + ",\"enable\":" + enable + "}";
    }
    // Absent and empty stay distinct: "a", zero, "b" gives null, while one more zero byte at the
    // end gives an empty string.
    const std::string home = parts.size() > 2 ? part(2) : "null";
    return array ? "[" + part(0) + "," + part(1) + "," + home + "]"
                 : "{\"path\":" + part(0) + ",\"arg\":" + part(1) + ",\"home_dir\":" + home + "}";
}

Plan read_plan(Reader& in) {
    Plan plan;
    const std::uint8_t framing = in.byte();
    plan.framing = framing % 3 == 0 ? Framing::length : framing % 3 == 1 ? Framing::chunked : Framing::http2;
    const std::uint8_t flags = in.byte();
    plan.priority = flags & 0x01;
    plan.expect_continue = flags & 0x02;
    plan.declare_length = flags & 0x04;
    plan.split_head = flags & 0x08;
    plan.chunk_extensions = flags & 0x10;
    plan.one_write = flags & 0x20;
    plan.trailers = (flags >> 6) & 3;
    plan.trailer_length = std::size_t{in.byte()} * 8;
    plan.delay = std::chrono::seconds(in.byte() & 15);
    const unsigned cuts = in.byte() % 9;
    std::vector<std::uint8_t> marks;
    for (unsigned i = 0; i < cuts; ++i) marks.push_back(in.byte());
    const unsigned form = (framing >> 2) & 3;
    plan.body = form < 2 ? std::string(in.rest()) : record_of(plan.priority, form == 3, in.rest());
    for (std::uint8_t mark : marks) plan.cuts.push_back(plan.body.size() * mark / 255);
    std::sort(plan.cuts.begin(), plan.cuts.end());
    return plan;
}

// The body in the pieces the cuts make; empty pieces where cuts coincide.
std::vector<std::string_view> pieces_of(const Plan& plan) {
    // Gives one piece more than there are cuts, so the result is not empty even for an empty body.
    // "abcdef" with cuts 2 and 2 makes "ab", "" and "cdef". The pieces are views into the plan's
    // body.
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    const std::string_view body = plan.body;
    for (std::size_t cut : plan.cuts) {
        pieces.push_back(body.substr(from, cut - from));
        from = cut;
    }
    pieces.push_back(body.substr(from));
    return pieces;
}

// What the operations must be called with, and how often they were.
struct Expected {
    bool priority = false;
    std::optional<orvik::StartParams> start;
    std::optional<orvik::PriorityParams> set_priority;
    // Atomic, so that the operations may count on another thread than the one that checks the
    // total.
    std::atomic<int> calls{0};
};
// Global because the operations are built once and serve every input: they look here for what the
// current input expects, and expect_for must refill it before each request.
Expected expected;

struct Counts {
    unsigned long valid = 0, invalid = 0, stale = 0;
    ~Counts() {
        std::fprintf(stderr,
                     "signed bodies: %lu valid ones reached their operation, %lu invalid ones were refused, %lu "
                     "stale ones were refused\n",
                     valid, invalid, stale);
    }
};
Counts counts;

// Each operation counts the call before comparing, and also objects when the other route's
// operation was the one expected. The home directory is compared as an optional, so an absent one
// does not equal an empty one.
orvik::CoreOperations checking_operations() {
    orvik::CoreOperations ops;
    ops.start_core = [](std::string path, std::string arg, std::optional<std::string> home) {
        ++expected.calls;
        if (expected.priority || !expected.start) fail("start called for a body the parser refuses");
        if (path != expected.start->path || arg != expected.start->arg || home != expected.start->home_dir)
            fail("start received other parameters than the parser reads from the signed body");
        return std::string();
    };
    ops.set_process_priority = [](std::string name, bool enable) {
        ++expected.calls;
        if (!expected.priority || !expected.set_priority) fail("set_priority called for a body the parser refuses");
        if (name != expected.set_priority->process_name || enable != expected.set_priority->enable)
            fail("set_priority received other parameters than the parser reads from the signed body");
        return std::string();
    };
    // path_of names just the two routes checked above, so the requests built here do not ask for
    // this operation or the log snapshot.
    ops.stop_core = [] { return std::string(); };
    ops.log_snapshot = [](orvik::LogCopy&) { return std::make_shared<const std::string>(); };
    return ops;
}

// The client's side of the one connection: each write is read by the server before
// the next, and all it answers is kept.
struct Wire {
    MemoryServer& server;
    orvik::MemoryClient client;
    std::string got;
    void take() {
        for (;;) {
            server.settle();
            if (client.read(std::size_t(-1), &got) == 0) return;
        }
    }
    void send(std::string_view bytes) {
        client.write(bytes);
        take();
    }
    // The first write, then the delay before the rest of the body, then the rest.
    void send_parts(const std::vector<std::string>& parts, bool one_write, std::chrono::seconds delay) {
        std::string joined;
        if (one_write)
            for (const auto& part : parts) joined += part;
        const std::vector<std::string> writes = one_write ? std::vector<std::string>{joined} : parts;
        for (std::size_t i = 0; i < writes.size(); ++i) {
            if (i == 1 && delay.count() > 0) {
                server.advance(delay);
                take();
            }
            send(writes[i]);
        }
    }
};

std::string_view path_of(const Plan& plan) { return plan.priority ? "/set_priority" : "/start"; }

// Returns the request in wire order, the head first. Everything is signed over the plan's body, so
// chunk sizes, extensions and trailers lie outside the signature and must not alter what the
// server takes as the body.
std::vector<std::string> http1_parts(const Plan& plan) {
    std::string head = "POST " + std::string(path_of(plan)) + " HTTP/1.1\r\nHost: x\r\n" + signed_fields(plan.body);
    // The client does not wait for the interim answer: the body follows at once, and
    // read_http1_status skips any 1xx head.
    if (plan.expect_continue) head += "Expect: 100-continue\r\n";
    const auto pieces = pieces_of(plan);
    std::vector<std::string> parts;
    if (plan.framing == Framing::length) {
        head += "Content-Length: " + std::to_string(plan.body.size()) + "\r\n\r\n";
        parts.push_back(std::move(head));
        for (std::string_view piece : pieces) parts.emplace_back(piece);
    } else {
        head += "Transfer-Encoding: chunked\r\n\r\n";
        parts.push_back(std::move(head));
        for (std::string_view piece : pieces) {
            if (piece.empty()) continue;  // an empty chunk would be the last
            char size[32];
            // Chunk sizes are hexadecimal: a piece of 26 bytes is announced as 1a.
            std::snprintf(size, sizeof size, "%zx", piece.size());
            std::string chunk = size;
            // One extension with a quoted value that contains a space, and one without a value;
            // neither belongs to the chunk's data.
            if (plan.chunk_extensions) chunk += ";ext=\"a b\";e";
            chunk += "\r\n";
            chunk += piece;
            chunk += "\r\n";
            parts.push_back(std::move(chunk));
        }
        // The zero-size chunk ends the body, the trailer fields follow, and the empty line ends
        // the message. That line is needed even without trailers.
        std::string last = "0\r\n";
        for (unsigned i = 0; i < plan.trailers; ++i)
            last += "X-Trailer-" + std::to_string(i) + ": " + std::string(plan.trailer_length, 'v') + "\r\n";
        last += "\r\n";
        parts.push_back(std::move(last));
    }
    // Unless the plan splits the head off, the first body part travels in the same write as the
    // head, so the server can find body bytes behind the head it has just read.
    if (!plan.split_head && parts.size() > 1) {
        parts[0] += parts[1];
        parts.erase(parts.begin() + 1);
    }
    return parts;
}

// Starts at the first line break, which skips the status line. The head is passed without its
// closing empty line, so the last field has no line break after it; the length computed there is
// then huge, and substr cuts it to what is left. A value that is not a number reads as 0.
std::optional<std::size_t> field_value(std::string_view head, std::string_view name) {
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
        const std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !orvik::ascii_iequals(line.substr(0, colon), name)) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        return static_cast<std::size_t>(std::strtoull(std::string(value).c_str(), nullptr, 10));
    }
    return std::nullopt;
}

// The final answer's status in what the server sent; 0 when it is not all there.
unsigned http1_status(std::string_view got) {
    for (;;) {
        const std::size_t end = got.find("\r\n\r\n");
        if (end == std::string_view::npos || !got.starts_with("HTTP/1.1 ") || got.size() < 12) return 0;
        const unsigned status = static_cast<unsigned>(std::atoi(std::string(got.substr(9, 3)).c_str()));
        if (status / 100 == 1) {
            got.remove_prefix(end + 4);
            continue;
        }
        const std::size_t length = field_value(got.substr(0, end), "Content-Length").value_or(0);
        return got.size() >= end + 4 + length ? status : 0;
    }
}

// What follows the first write after the delay.
Outcome http1_exchange(Wire& wire, const Plan& plan) {
    const std::vector<std::string> parts = http1_parts(plan);
    wire.send_parts(parts, plan.one_write, plan.delay);
    const bool rest = std::any_of(parts.begin() + 1, parts.end(), [](const auto& part) { return !part.empty(); });
    return Outcome{http1_status(wire.got), !plan.one_write && plan.delay.count() > 0 && rest};
}

// The DATA frames of the body: one per piece, split further at the frame size limit.
std::vector<std::string> data_frames(const Plan& plan) {
    std::vector<std::string> frames;
    const auto pieces = pieces_of(plan);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string_view piece = pieces[i];
        // The body of the loop runs at least once, so an empty piece still makes an empty DATA
        // frame. When the last piece is empty, that frame is what carries END_STREAM.
        do {
            const std::string_view payload = piece.substr(0, kMaxFramePayload);
            piece.remove_prefix(payload.size());
            // Tested after the payload has been taken off, so a last piece that needs several
            // frames sets the flag on its final frame alone.
            const bool last = i + 1 == pieces.size() && piece.empty();
            std::string frame;
            append_frame(frame, kData, last ? kEndStream : 0, 1, payload);
            frames.push_back(std::move(frame));
        } while (!piece.empty());
    }
    return frames;
}

std::string headers_frames(const Plan& plan, bool end_stream) {
    const std::optional<std::size_t> length =
        plan.declare_length ? std::optional<std::size_t>(plan.body.size()) : std::nullopt;
    const std::string block = signed_header_block(path_of(plan), plan.body, length);
    // END_STREAM belongs to HEADERS even when a CONTINUATION follows; END_HEADERS goes on
    // whichever frame completes the block.
    const std::uint8_t end = end_stream ? kEndStream : 0;
    std::string out;
    if (!plan.split_head) {
        append_frame(out, kHeaders, end | kEndHeaders, 1, block);
        return out;
    }
    // The cut goes by bytes and may fall inside a field, so the server has to join the two
    // fragments before it can decode them.
    const std::size_t half = block.size() / 2;
    append_frame(out, kHeaders, end, 1, std::string_view(block).substr(0, half));
    append_frame(out, kContinuation, kEndHeaders, 1, std::string_view(block).substr(half));
    return out;
}

// The answer's :status in a HEADERS frame's header block, 0 if none.
unsigned decoded_status(nghttp2_hd_inflater* inflater, std::string_view block) {
    // The inflater keeps HPACK's dynamic table between blocks, so one inflater must serve the
    // whole connection and see its header blocks in order.
    unsigned status = 0;
    auto* in = reinterpret_cast<const std::uint8_t*>(block.data());
    std::size_t left = block.size();
    for (;;) {
        nghttp2_nv field;
        int flags = 0;
        const ssize_t used = nghttp2_hd_inflate_hd2(inflater, &field, &flags, in, left, 1);
        if (used < 0) return 0;
        in += used;
        left -= static_cast<std::size_t>(used);
        if (flags & NGHTTP2_HD_INFLATE_EMIT) {
            const std::string_view name(reinterpret_cast<const char*>(field.name), field.namelen);
            if (name == ":status")
                status = static_cast<unsigned>(
                    std::atoi(std::string(reinterpret_cast<const char*>(field.value), field.valuelen).c_str()));
        }
        if (flags & NGHTTP2_HD_INFLATE_FINAL) {
            // Readies the inflater for the next header block; it must be called once a block has
            // been decoded to its end.
            nghttp2_hd_inflate_end_headers(inflater);
            return status;
        }
        // Nothing consumed and nothing emitted means no progress, and without this exit the loop
        // would not end.
        if (used == 0 && !(flags & NGHTTP2_HD_INFLATE_EMIT)) return status;
    }
}

// The client side of one HTTP/2 request: DATA only once the server has opened the
// stream's window (and `delay` has passed), its SETTINGS acknowledged. The answer's
// status; 0 when the stream or the connection ended without one.
Outcome http2_exchange(Wire& wire, const Plan& plan) {
    Outcome outcome;
    unsigned& status = outcome.status;
    const bool body_in_head = plan.body.empty() && plan.cuts.empty();
    wire.send_parts({http2_opening(), headers_frames(plan, body_in_head)}, plan.one_write, std::chrono::seconds(0));
    std::unique_ptr<nghttp2_hd_inflater, void (*)(nghttp2_hd_inflater*)> inflater(nullptr, nghttp2_hd_inflate_del);
    {
        nghttp2_hd_inflater* made = nullptr;
        if (nghttp2_hd_inflate_new(&made) != 0) return outcome;
        inflater.reset(made);
    }
    bool body_sent = body_in_head;
    std::size_t at = 0;
    for (;;) {
        const std::string_view got = std::string_view(wire.got).substr(at);
        if (got.size() < kFrameHeader) return outcome;
        const auto* h = reinterpret_cast<const std::uint8_t*>(got.data());
        const std::size_t length = (std::size_t{h[0]} << 16) | (std::size_t{h[1]} << 8) | h[2];
        if (got.size() < kFrameHeader + length) return outcome;
        const std::uint8_t type = h[3], flags = h[4];
        const std::uint32_t stream = ((std::uint32_t{h[5]} << 24) | (h[6] << 16) | (h[7] << 8) | h[8]) & 0x7fffffff;
        std::string_view payload = got.substr(kFrameHeader, length);
        at += kFrameHeader + length;
        if (type == kSettings && !(flags & kAck)) {
            std::string ack;
            append_frame(ack, kSettings, kAck, 0, {});
            wire.send(ack);
        } else if (type == kWindowUpdate && stream == 1 && !body_sent) {
            body_sent = true;
            outcome.delayed = plan.delay.count() > 0;
            if (outcome.delayed) wire.server.advance(plan.delay);
            wire.send_parts(data_frames(plan), plan.one_write, std::chrono::seconds(0));
        } else if (type == kHeaders && stream == 1) {
            if ((flags & 0x8) && !payload.empty()) {  // PADDED
                const std::size_t pad = static_cast<std::uint8_t>(payload[0]);
                payload = payload.substr(1, payload.size() - 1 - std::min(pad, payload.size() - 1));
            }
            if (flags & 0x20) payload.remove_prefix(std::min<std::size_t>(5, payload.size()));  // PRIORITY
            status = decoded_status(inflater.get(), payload);
            if (flags & kEndStream) return outcome;
        } else if (type == kData && stream == 1 && (flags & kEndStream)) {
            return outcome;
        } else if ((type == kRstStream && stream == 1) || type == kGoaway) {
            return outcome;
        }
    }
}

std::shared_ptr<const orvik::RequestHandler> route_context() {
    static auto context = route_context_over(checking_operations());
    return context;
}

// Must run before the request is sent. Both results are cleared first, so that a record from an
// earlier input cannot pass for this one's when the route changes.
void expect_for(const Plan& plan) {
    expected.priority = plan.priority;
    expected.start.reset();
    expected.set_priority.reset();
    if (plan.priority) {
        expected.set_priority = orvik::read_priority_params(plan.body);
    } else {
        expected.start = orvik::read_start_params(plan.body);
    }
    expected.calls = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const Plan plan = read_plan(in);
    if (plan.body.size() > orvik::kBodyLimit) return 0;
    expect_for(plan);
    const bool valid = plan.priority ? expected.set_priority.has_value() : expected.start.has_value();

    MemoryServer server(orvik::ServerLimits{}, route_context());
    Wire wire{server, server.connect(std::size_t{1} << 20), {}};
    const Outcome outcome = plan.framing == Framing::http2 ? http2_exchange(wire, plan) : http1_exchange(wire, plan);
    const unsigned status = outcome.status;
    wire.client.close(false);
    server.require_all_released(milliseconds(1000));
    if (status == 0) fail("a whole signed request got no answer");

    // A body that came more than 5 s after its time stamp is refused as stale, whatever
    // it holds; before that it is judged by its body alone.
    if (outcome.delayed && plan.delay > std::chrono::seconds(5)) {
        if (expected.calls != 0) fail("a body past its time stamp's window reached its operation");
        if (status != 401) fail("a body past its time stamp's window was not answered 401");
        ++counts.stale;
    } else if (valid) {
        if (expected.calls != 1) fail("a valid signed body did not reach its operation exactly once");
        if (status != 200) fail("a valid signed body was not answered 200");
        ++counts.valid;
    } else {
        if (expected.calls != 0) fail("an invalid body reached its operation");
        if (status != 400) fail("an invalid signed body was not answered 400");
        ++counts.invalid;
    }
    return 0;
}
