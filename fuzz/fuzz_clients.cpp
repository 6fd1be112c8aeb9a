// Scripted clients: up to eight connections to one in-memory server, opened, written
// to, half-closed, reset, closed, left unread and read again as the input's script says,
// with time passing between the steps on the server's clock, and a crowd of up to 48
// more opened and closed at once. The server's time limits are tens of milliseconds,
// its body budget small, its connection cap small, within the crowd or past it, and its
// registry's trim peak 24, so that within one run limits run out, the cap evicts,
// requests wait for the budget, "logs" answers of 96 KiB wait for a client that does
// not read, and a crowd closing makes the registry halve its peak. Checked: a
// connection that stays silent, or stalls inside a request head, is closed by the
// server within that limit; one that ends its side after requests that are answered at
// once, while it reads, is closed at once; and once every client has gone, the server
// ends all its work, holds no body budget, has no request waiting for it and no
// connection registered.
//
// Each input spends from a budget of about a millisecond (see kCostBudget): requests,
// crowds, large bodies and large answers take from it, and past it a step takes its
// cheap form or sends nothing, so that the slowest inputs do not take most of a
// campaign's time. A 96 KiB "logs" answer goes only to a client that does not read.
//
// Input: [limits][cap] then steps, each [step][arguments...]: the step's kind in bits
// 0-3, its client in bits 4-6 (see run_step). Bit 7 of a request's argument keeps the
// request in the client's outbox for later sends rather than sending it at once.
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/expected_core_sha256.h"
#include "fuzz_support.h"

namespace orvik {
const std::string_view EXPECTED_CORE_SHA256 = "0000000000000000000000000000000000000000000000000000000000000000";
}

namespace {

using namespace orvik::fuzz;
using namespace std::chrono_literals;

constexpr std::size_t kClients = 8;
constexpr std::size_t kMaxSteps = 64;
constexpr std::array<milliseconds, 4> kLimits{20ms, 40ms, 80ms, 120ms};
// Small ones evict within a few clients; the third within a crowd, the last never.
constexpr std::array<std::size_t, 4> kCaps{2, 4, 40, 4096};
// The registry's peak worth a trim, and where its halving stops: a crowd reaches both
// in a few dozen connections rather than the service's 512.
constexpr std::size_t kManyConnections = 24;
constexpr std::size_t kFewConnections = 4;
// The crowd's size at most: past kManyConnections and the cap of 40, and no more (each
// connection costs the sanitizers some 20 us).
constexpr std::size_t kMaxCrowd = 48;
// The most written to a connection at once: the server reads in between, so that the
// connection's buffer stays within what the sanitizer's allocator serves without a
// mapping of its own (bodies beyond 1 MiB cost a run mostly in such mappings).
constexpr std::size_t kMaxWrite = 64 * 1024;
// What a client holds unread before the server's writes block.
constexpr std::size_t kWindow = 16 * 1024;
// What one input may spend on its costly steps, in microseconds under the sanitizers as
// measured; past it each such step takes its cheap form (a body of 4000 bytes, a 4 KB
// "logs" answer, a smaller crowd), so that no input costs much more than a millisecond.
// One crowd past the cap, or one body beyond 1 MiB sent in full, takes most of it.
constexpr std::size_t kCostBudget = 1000;
constexpr std::size_t kConnectionCost = 16;
// A request with a signed body, and one of ping, logs and stop: past the budget the
// step sends nothing.
constexpr std::size_t kSignedBodyCost = 80;
constexpr std::size_t kPlainCost = 30;
constexpr std::size_t kLargeLogCost = 100;
constexpr std::size_t kBytesPerCost = 100;  // of a body signed, checked and parsed
// A watchdog closes a connection when its limit runs out, on the clock: a step that
// passes time stops at each limit to look.
constexpr milliseconds kSlack = 1ms;

// What each client has queued and not yet written, kept from run to run so that a large
// request finds the room it needs already there.
std::string& outbox_of(std::size_t i) {
    static std::array<std::string, kClients> outboxes;
    outboxes[i].clear();
    return outboxes[i];
}

// One client connection of the script.
struct Peer {
    Peer(orvik::MemoryClient c, orvik::SteadyTime now, std::string& box)
        : client(std::move(c)), opened(now), outbox(box) {}
    orvik::MemoryClient client;
    bool open = true;     // not closed or reset by the script
    bool reading = true;  // takes what the server sends after each step
    orvik::SteadyTime opened;
    std::optional<orvik::SteadyTime> first_sent, first_received, half_closed;
    bool only_plain = true;       // all queued came from http1_plain
    bool read_throughout = true;  // read at every step since it ended its side
    bool head_end_sent = false;   // the bytes written hold the end of a request head
    std::string sent_tail;        // their last two
    std::string& outbox;          // queued, from outbox_at on not yet written
    std::size_t outbox_at = 0;
    std::uint32_t stream = 0;      // HTTP/2: the last stream opened
    std::string_view stream_body;  // its body, of which body_sent bytes are queued
    std::size_t body_sent = 0;
};

// One of the crowd: opened at once with many others.
struct Member {
    orvik::MemoryClient client;
    orvik::SteadyTime opened;
    bool silent;
};

struct Run {
    Run(orvik::ServerLimits l, std::shared_ptr<const orvik::RequestHandler> context)
        : limits(l), server(l, std::move(context)) {}
    orvik::ServerLimits limits;
    MemoryServer server;
    std::array<std::optional<Peer>, kClients> peers;
    std::vector<Member> crowd;
    bool large_logs = false;  // "logs" answers 96 KiB to a client that does not read
    std::size_t spent = 0;    // of kCostBudget
};

orvik::ServerLimits limits_of(Reader& in, bool& large_logs) {
    orvik::ServerLimits limits;
    const std::uint8_t b = in.byte();
    limits.idle_time = kLimits[b & 3];
    limits.head_time = kLimits[(b >> 2) & 3];
    limits.body_time = kLimits[(b >> 4) & 3];
    limits.body_budget = (b & 0x40) ? 16 * 1024 : 64 * 1024;
    large_logs = b & 0x80;
    limits.max_connections = kCaps[in.byte() & 3];
    limits.many_connections = kManyConnections;
    limits.few_connections = kFewConnections;
    return limits;
}

// Takes what the server has sent to every client that reads; the crowd's only when
// asked (it is large, and what it is sent matters only as time passes).
void take_answers(Run& run, bool crowd = false) {
    for (bool more = true; more;) {
        run.server.settle();
        more = false;
        for (auto& peer : run.peers) {
            if (!peer || !peer->open) continue;
            // Answered, whether or not the client reads it.
            if (!peer->first_received && peer->client.unread() > 0) peer->first_received = run.server.now();
            if (peer->reading && peer->client.read() > 0) more = true;
        }
        if (crowd)
            for (Member& member : run.crowd) more = member.client.read() > 0 || more;
    }
}

// Spends `cost` of the run's budget when it has that much left.
bool afford(Run& run, std::size_t cost) {
    if (run.spent + cost > kCostBudget) return false;
    run.spent += cost;
    return true;
}

void open(Run& run, std::size_t i) {
    run.peers[i].emplace(run.server.connect(kWindow), run.server.now(), outbox_of(i));
}

// Bytes that hold the end of a request head, however its lines end.
bool holds_head_end(std::string_view sent) {
    return sent.find("\n\n") != std::string_view::npos || sent.find("\n\r\n") != std::string_view::npos;
}

std::size_t queued(const Peer& p) { return p.outbox.size() - p.outbox_at; }

// Writes the bytes, in writes of at most kMaxWrite that the server reads in turn; false
// when the server has closed its end.
bool write_out(Run& run, Peer& p, std::string_view bytes) {
    if (bytes.empty()) return true;  // nothing sent: not a first byte
    for (std::size_t at = 0; at < bytes.size(); at += kMaxWrite) {
        if (at > 0) run.server.settle();
        if (!p.client.write(bytes.substr(at, kMaxWrite))) return false;
    }
    if (!p.first_sent) p.first_sent = run.server.now();
    if (!p.head_end_sent) {
        // The end may straddle the last write's tail and these bytes.
        p.head_end_sent = holds_head_end(p.sent_tail + std::string(bytes.substr(0, 2))) || holds_head_end(bytes);
        const std::string seen =
            p.sent_tail + std::string(bytes.substr(bytes.size() - std::min<std::size_t>(2, bytes.size())));
        p.sent_tail = seen.substr(seen.size() - std::min<std::size_t>(2, seen.size()));
    }
    return true;
}

// Writes up to n queued bytes.
void send(Run& run, Peer& p, std::size_t n) {
    n = std::min(n, queued(p));
    if (n == 0 || !write_out(run, p, std::string_view(p.outbox).substr(p.outbox_at, n))) return;
    p.outbox_at += n;
    if (p.outbox_at == p.outbox.size()) {
        p.outbox.clear();
        p.outbox_at = 0;
    }
}

// Sends the bytes after what is queued, or queues them too (bit 7 of the argument).
void queue(Run& run, Peer& p, std::string_view bytes, std::uint8_t argument, bool plain = false) {
    p.only_plain = p.only_plain && plain;
    if (!(argument & 0x80) && queued(p) == 0) {
        write_out(run, p, bytes);  // as queued and sent: dropped when the server has closed
        return;
    }
    p.outbox += bytes;
    if (!(argument & 0x80)) send(run, p, queued(p));
}

void close(Run& run, std::size_t i, bool reset) {
    std::optional<Peer>& peer = run.peers[i];
    if (!peer || !peer->open) return;
    peer->client.close(reset);
    peer->open = false;
}

// Beyond kSmallBody (16 KiB) a body waits for the budget; beyond 64 KiB it takes all of
// the larger budget; the last is beyond the limit. Every byte costs the sanitizers
// several passes (signing, checking, parsing): the lengths stay just past each bound.
constexpr std::array<std::size_t, 8> kBodyLengths{0, 16, 300, 4000, 16400, 20000, 65600, 1100000};
// What a body beyond the limit costs, by how it is sent: with a declared length it is
// refused from the head and the rest only read past; chunked, it is refused at the size
// line of the chunk that crosses the limit; in HTTP/2 DATA (see afford_amount) without
// a length the server keeps 1 MiB of it before it refuses.
constexpr std::size_t kDeclaredBeyondCost = 150;
constexpr std::size_t kChunkedBeyondCost = 0;
constexpr std::size_t kStreamBeyondCost = 900;

// A request's argument (bits 1-3 its body's length) as the run's budget allows: a large
// body it cannot afford becomes one of 4000 bytes.
std::uint8_t afford_length(Run& run, std::uint8_t argument, std::size_t beyond_cost) {
    const unsigned index = (argument >> 1) & 7;
    if (index < 4) return argument;
    if (afford(run, index == 7 ? beyond_cost : kBodyLengths[index] / kBytesPerCost)) return argument;
    return static_cast<std::uint8_t>((argument & ~0x0E) | (3 << 1));
}

// A body of the given length that the route reads as valid when it is long enough,
// made once.
const std::string& body_of(bool priority, std::size_t length) {
    static std::map<std::pair<bool, std::size_t>, std::string> known;
    auto [it, fresh] = known.try_emplace({priority, length});
    if (fresh) {
        it->second = priority ? R"(["n",true])" : R"(["p","a",null])";
        it->second.resize(length, ' ');
    }
    return it->second;
}

// The request `make` builds from an argument (its bit 7 aside), built once: the large
// ones cost a run more to build than to send.
template <class Make>
const std::string& made_once(std::array<std::string, 128>& known, std::uint8_t argument, Make make) {
    std::string& request = known[argument & 0x7F];
    if (request.empty()) request = make(argument);
    return request;
}

// The "logs" answer for a request the client sends now: 96 KiB, when the run says so,
// only to a client that does not read (what the write phase needs) and while the budget
// lasts; else 4 KB. Answers to requests it sends later are chosen then.
void choose_log(Run& run, const Peer& p, bool asks_logs) {
    const bool large = run.large_logs && !p.reading && run.spent + kLargeLogCost <= kCostBudget;
    if (large && asks_logs) run.spent += kLargeLogCost;
    use_log_size(large ? 2 : 1);
}

// A chunked request's argument (bits 4-5 its chunk size) as the budget allows: 4000
// bytes in one-byte chunks, which the parser takes as 4000 heads, it may not afford.
std::uint8_t afford_chunks(Run& run, std::uint8_t argument) {
    constexpr std::size_t kOneByteChunksCost = 800;
    if ((argument & 0x30) != 0 || ((argument >> 1) & 7) != 3 || afford(run, kOneByteChunksCost)) return argument;
    return static_cast<std::uint8_t>(argument | 0x10);
}

std::string_view path_of(bool priority) { return priority ? "/set_priority" : "/start"; }

// The signature of body_of(priority, length), or of the empty body beyond the limit
// (refused before the signature counts), made once each: signing is slow under the
// sanitizers.
const std::string& signature_of(bool priority, std::size_t length) {
    static std::map<std::pair<bool, std::size_t>, std::string> known;
    auto [it, fresh] = known.try_emplace({priority, length});
    if (fresh)
        it->second = orvik::request_signature(kKey, kTimestamp,
                                              length > orvik::kBodyLimit ? std::string() : body_of(priority, length));
    return it->second;
}

std::string signed_fields_of(bool priority, std::size_t length) {
    return signing_fields(signature_of(priority, length));
}

// argument: bit 0 the route, 1-3 the length, 4 Expect: 100-continue, 5 Connection: close,
// 6 unsigned.
std::string make_http1_request(std::uint8_t argument) {
    const bool priority = argument & 1;
    const std::size_t length = kBodyLengths[(argument >> 1) & 7];
    const std::string& body = body_of(priority, length);
    std::string out = "POST " + std::string(path_of(priority)) + " HTTP/1.1\r\nHost: x\r\n";
    if (!(argument & 0x40)) out += signed_fields_of(priority, length);
    if (argument & 0x10) out += "Expect: 100-continue\r\n";
    if (argument & 0x20) out += "Connection: close\r\n";
    out += "Content-Length: " + std::to_string(length) + "\r\n\r\n" + body;
    return out;
}

void append_chunk_size(std::string& out, std::size_t size) {
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    out += line;
}

// argument: bit 0 the route, 1-3 the length, 4-5 the chunk size, 6 a trailer field.
std::string make_http1_chunked(std::uint8_t argument) {
    const bool priority = argument & 1;
    const std::string_view body = body_of(priority, kBodyLengths[(argument >> 1) & 7]);
    constexpr std::array<std::size_t, 4> kChunks{1, 100, 4096, 65536};
    // Small chunks only for small bodies: a chunk costs the parser as much as a request
    // head. One-byte chunks up to 4000 bytes: 24 KB, more than one read.
    std::size_t chunk = kChunks[(argument >> 4) & 3];
    if (chunk == 1 && body.size() > kBodyLengths[3]) chunk = kChunks[3];
    std::string out = "POST " + std::string(path_of(priority)) + " HTTP/1.1\r\nHost: x\r\n" +
                      signed_fields_of(priority, body.size()) + "Transfer-Encoding: chunked\r\n\r\n";
    if (body.size() > orvik::kBodyLimit) {
        // One chunk, then the size line of one that crosses the limit and a little of
        // it: the server refuses at that line, having kept only the first.
        append_chunk_size(out, chunk);
        out += body.substr(0, chunk);
        out += "\r\n";
        append_chunk_size(out, body.size() - chunk);
        out += body.substr(chunk, kChunks[2]);
        return out;
    }
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::string_view piece = body.substr(at, chunk);
        append_chunk_size(out, piece.size());
        out += piece;
        out += "\r\n";
    }
    out += (argument & 0x40) ? "0\r\nX-Trailer: t\r\n\r\n" : "0\r\n\r\n";
    return out;
}

const std::string& http1_request(std::uint8_t argument) {
    static std::array<std::string, 128> known;
    return made_once(known, argument, make_http1_request);
}

const std::string& http1_chunked(std::uint8_t argument) {
    static std::array<std::string, 128> known;
    return made_once(known, argument, make_http1_chunked);
}

// argument: 0-1 which (ping, signed logs, signed stop), 2 Connection: close.
std::string http1_plain(std::uint8_t argument) {
    const unsigned which = (argument & 3) % 3;
    std::string out = which == 0 ? "GET /ping HTTP/1.1\r\nHost: x\r\n"
                      : which == 1
                          ? "GET /logs HTTP/1.1\r\nHost: x\r\n" + signed_fields_of(false, 0)
                          : "POST /stop HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n" + signed_fields_of(false, 0);
    if (argument & 4) out += "Connection: close\r\n";
    return out + "\r\n";
}

// argument: bit 0 also acknowledge the server's SETTINGS.
std::string http2_open(std::uint8_t argument) {
    std::string out = http2_opening();
    if (argument & 1) append_frame(out, kSettings, kAck, 0, {});
    return out;
}

// argument: bit 0 the route, 1-3 the length, 4 a content-length field, 5 END_STREAM,
// 6 the same stream again.
std::string http2_headers(Peer& p, std::uint8_t argument) {
    const bool priority = argument & 1;
    const std::size_t length = kBodyLengths[(argument >> 1) & 7];
    if (!(argument & 0x40) || p.stream == 0) p.stream = p.stream == 0 ? 1 : p.stream + 2;
    p.stream_body = body_of(priority, length);
    p.body_sent = 0;
    const auto declared = (argument & 0x10) ? std::optional<std::size_t>(length) : std::nullopt;
    std::string out;
    append_frame(out, kHeaders, kEndHeaders | ((argument & 0x20) ? kEndStream : 0), p.stream,
                 signing_header_block(path_of(priority), signature_of(priority, length), declared));
    return out;
}

// How much of the stream's body a DATA step sends. The last is one byte beyond the
// limit: what an undeclared body's window allows.
constexpr std::array<std::size_t, 8> kAmounts{0, 1, 100, 1000, 16384, 40000, 70000, orvik::kBodyLimit + 1};

// A DATA step's argument as the budget allows: a body beyond the limit sent whole
// becomes 70000 bytes of it (still past the window of a stream whose client has not seen
// the server's settings).
std::uint8_t afford_amount(Run& run, const Peer& p, std::uint8_t argument) {
    if ((argument & 7) != 7 || p.stream_body.size() - p.body_sent <= kAmounts[6] || afford(run, kStreamBeyondCost))
        return argument;
    return static_cast<std::uint8_t>((argument & ~7) | 6);
}

// argument: bits 0-2 how much of the stream's body, 3 END_STREAM. The frames are valid
// until the next call (their room is kept from run to run).
std::string_view http2_data(Peer& p, std::uint8_t argument) {
    std::string_view rest = p.stream_body.substr(p.body_sent);
    rest = rest.substr(0, kAmounts[argument & 7]);
    p.body_sent += rest.size();
    static std::string out;
    out.clear();
    do {
        const std::string_view payload = rest.substr(0, kMaxFramePayload);
        rest.remove_prefix(payload.size());
        append_frame(out, kData, (rest.empty() && (argument & 8)) ? kEndStream : 0, p.stream, payload);
    } while (!rest.empty());
    return out;
}

// A frame as the input spells it: [type][flags][stream: 0 none, 1 the current, else
// as it is][length][payload].
std::string http2_frame(Peer& p, Reader& in) {
    const std::uint8_t type = in.byte(), flags = in.byte(), stream = in.byte();
    const std::string_view payload = in.take(in.byte());
    std::string out;
    append_frame(out, type, flags, stream == 1 ? p.stream : stream, payload);
    return out;
}

// argument: bit 0 GOAWAY, else RST_STREAM of the current stream.
std::string http2_end(const Peer& p, std::uint8_t argument) {
    std::string out;
    if (argument & 1) {
        append_frame(out, kGoaway, 0, 0, std::string_view("\0\0\0\0\0\0\0\0", 8));
    } else {
        append_frame(out, kRstStream, 0, p.stream, std::string_view("\0\0\0\x8", 4));
    }
    return out;
}

struct Deadline {
    orvik::SteadyTime by;
    const char* what;  // the fault when it passes
};

// The limit on a connection stalled before its first request is complete: one that
// never sent a byte, the idle limit; one that stopped inside its first request head,
// the head limit, or, when the server has answered it (refused), the idle limit after
// that answer, in which the server reads what the client still sends.
std::optional<Deadline> stall_limit(const Peer& p, const orvik::ServerLimits& limits) {
    if (!p.first_sent)
        return Deadline{p.opened + limits.idle_time + kSlack, "a silent connection outlived the idle limit"};
    if (p.head_end_sent) return std::nullopt;
    orvik::SteadyTime by = *p.first_sent + limits.head_time;
    if (p.first_received) by = std::max(by, *p.first_received + limits.idle_time);
    return Deadline{by + kSlack, "a connection stalled inside a request head outlived the head limit"};
}

// By when the server must have closed this connection, where this harness can tell:
// the stall limit, or, for one that ended its side having sent only requests that are
// answered at once (or part of them), and has read since, at once: each is answered,
// then the end is read.
std::optional<Deadline> must_end_by(const Peer& p, const orvik::ServerLimits& limits) {
    if (!p.open || p.client.server_closed()) return std::nullopt;
    std::optional<Deadline> limit = stall_limit(p, limits);
    if (p.half_closed && p.only_plain && p.read_throughout && (!limit || *p.half_closed < limit->by))
        limit = Deadline{*p.half_closed, "a connection whose client ended was not closed at once"};
    return limit;
}

// The earliest limit still to come after `now`, if any.
std::optional<orvik::SteadyTime> next_limit(const Run& run, orvik::SteadyTime now) {
    std::optional<orvik::SteadyTime> next;
    auto consider = [&](orvik::SteadyTime by) {
        if (by > now && (!next || by < *next)) next = by;
    };
    for (const auto& peer : run.peers)
        if (peer)
            if (const auto limit = must_end_by(*peer, run.limits)) consider(limit->by);
    for (const Member& member : run.crowd)
        if (member.silent && !member.client.server_closed()) consider(member.opened + run.limits.idle_time + kSlack);
    return next;
}

// The crowd's limits run out only as time passes: `crowd` there.
void check_stalls(const Run& run, bool crowd = false) {
    const orvik::SteadyTime now = run.server.now();
    for (const auto& peer : run.peers) {
        if (!peer) continue;
        const auto limit = must_end_by(*peer, run.limits);
        if (limit && now >= limit->by) fail(limit->what);
    }
    if (!crowd) return;
    for (const Member& member : run.crowd)
        if (member.silent && !member.client.server_closed() && now >= member.opened + run.limits.idle_time + kSlack)
            fail("a silent connection of a crowd outlived the idle limit");
}

void pass_time(Run& run, milliseconds wanted) {
    const orvik::SteadyTime target = run.server.now() + wanted;
    for (;;) {
        const auto next = next_limit(run, run.server.now());
        const orvik::SteadyTime to = next && *next < target ? *next : target;
        run.server.advance(std::chrono::duration_cast<milliseconds>(to - run.server.now()));
        take_answers(run, true);
        check_stalls(run, true);
        if (to >= target) return;
    }
}

// argument: bits 0-1 what each sends (nothing, a ping, part of a head, a signed "logs").
void open_crowd(Run& run, std::size_t count, std::uint8_t argument) {
    count = std::min(count, kMaxCrowd - std::min(kMaxCrowd, run.crowd.size()));
    static constexpr std::array<std::string_view, 4> kOpenings{"", "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n", "GET /pi",
                                                               ""};
    const unsigned what = argument & 3;
    const std::size_t each = kConnectionCost + (what == 3 ? kPlainCost : 0);
    count = std::min(count, (kCostBudget - run.spent) / each);
    run.spent += count * each;
    use_log_size(1);
    const std::string logs = "GET /logs HTTP/1.1\r\nHost: x\r\n" + signed_fields_of(false, 0) + "\r\n";
    for (std::size_t i = 0; i < count; ++i) {
        Member member{run.server.connect(4096), run.server.now(), what == 0};
        member.client.write(what == 3 ? std::string_view(logs) : kOpenings[what]);
        run.crowd.push_back(std::move(member));
    }
}

void close_crowd(Run& run, bool reset) {
    for (Member& member : run.crowd) member.client.close(reset);
    run.crowd.clear();
}

// Kind 15: [what][argument]; 0 stops or resumes the client's reading, 1 opens a crowd
// of the argument's connections (see open_crowd, its kind in the next byte),
// 2 closes the crowd (bit 0: reset), 3 sends all that is queued.
void extra_step(Run& run, Reader& in, std::size_t i) {
    const std::uint8_t what = in.byte() & 3;
    const std::uint8_t argument = in.byte();
    switch (what) {
        case 0:
            if (run.peers[i]) {
                Peer& p = *run.peers[i];
                p.reading = !p.reading;
                if (p.half_closed && !p.reading) p.read_throughout = false;
            }
            break;
        case 1:
            open_crowd(run, argument, in.byte());
            take_answers(run, true);
            break;
        case 2: close_crowd(run, argument & 1); break;
        default:
            if (run.peers[i] && run.peers[i]->open) send(run, *run.peers[i], run.peers[i]->outbox.size());
            break;
    }
}

void run_step(Run& run, Reader& in) {
    const std::uint8_t op = in.byte();
    const std::size_t i = (op >> 4) & 7;
    const unsigned kind = op & 15;
    if (kind >= 11 && kind <= 13) {
        std::optional<Peer>& peer = run.peers[i];
        if (kind == 11 && peer && peer->open && !peer->half_closed) {
            peer->client.end();
            peer->half_closed = run.server.now();
            peer->read_throughout = peer->reading;
        }
        if (kind != 11) close(run, i, kind == 12);
        return;
    }
    if (kind == 10) {
        pass_time(run, milliseconds(in.byte()));
        return;
    }
    if (kind == 15) {
        extra_step(run, in, i);
        return;
    }
    // Every other step opens the client first when it is not open.
    if (!run.peers[i] || !run.peers[i]->open) open(run, i);
    Peer& p = *run.peers[i];
    choose_log(run, p, false);
    switch (kind) {
        case 0: break;
        case 1: queue(run, p, std::string(in.take(in.byte())), 0); break;
        case 2: {
            const std::uint8_t b = in.byte();
            if (!afford(run, kSignedBodyCost)) break;
            const std::uint8_t a = afford_length(run, b, kDeclaredBeyondCost);
            queue(run, p, http1_request(a), a);
            break;
        }
        case 3: {
            const std::uint8_t b = in.byte();
            if (!afford(run, kSignedBodyCost)) break;
            const std::uint8_t a = afford_chunks(run, afford_length(run, b, kChunkedBeyondCost));
            queue(run, p, http1_chunked(a), a);
            break;
        }
        case 4: {
            const std::uint8_t a = in.byte();
            if (!afford(run, kPlainCost)) break;
            choose_log(run, p, (a & 3) == 1);
            queue(run, p, http1_plain(a), a, true);
            break;
        }
        case 5: {
            const std::uint8_t a = in.byte();
            queue(run, p, http2_open(a), a);
            break;
        }
        case 6: {
            const std::uint8_t b = in.byte();
            if (!afford(run, kSignedBodyCost)) break;
            const std::uint8_t a = afford_length(run, b, 0);  // beyond the limit: its DATA costs
            queue(run, p, http2_headers(p, a), a);
            break;
        }
        case 7: {
            const std::uint8_t a = afford_amount(run, p, in.byte());
            queue(run, p, http2_data(p, a), a);
            break;
        }
        case 8: queue(run, p, http2_frame(p, in), 0); break;
        case 9: {
            // 1-127 bytes exactly, else in steps of 512, 0 all that is queued.
            const std::uint8_t b = in.byte();
            send(run, p, b == 0 ? p.outbox.size() : b < 128 ? b : std::size_t(b - 127) * 512);
            break;
        }
        case 14: {
            const std::uint8_t a = in.byte();
            queue(run, p, http2_end(p, a), a);
            break;
        }
        default: break;
    }
}

std::shared_ptr<const orvik::RequestHandler> route_context() {
    static auto context = route_context_over(instant_operations(""));
    return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    bool large_logs = false;
    const orvik::ServerLimits limits = limits_of(in, large_logs);
    Run run(limits, route_context());
    run.large_logs = large_logs;
    for (std::size_t steps = 0; steps < kMaxSteps && !in.empty(); ++steps) {
        run_step(run, in);
        take_answers(run);
        check_stalls(run);
    }
    for (std::size_t i = 0; i < kClients; ++i) close(run, i, false);
    close_crowd(run, false);
    // Every client gone: every read of the server sees the end at once, and a request
    // waiting for the budget gets it as the others let go.
    const milliseconds longest = std::max({run.limits.idle_time, run.limits.head_time, run.limits.body_time});
    run.server.require_all_released(2 * longest + 1000ms);
    return 0;
}
