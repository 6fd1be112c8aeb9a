#pragma once
// What the socket-level fuzz targets share: a loopback server that serves each accepted
// connection as the accept loop does, the checks that it has let go of everything once
// its clients are gone, a reader over the fuzzer's bytes, and the pieces of the
// requests the targets send (HTTP/2 frames, literal HPACK fields, signed heads).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/expected_core_sha256.h"
#include "service/hub/auth.h"
#include "service/hub/http/connection.h"
#include "service/hub/http/http2_connection.h"
#include "service/hub/http/request.h"

namespace orvik::fuzz {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The key the targets sign with, and the one time stamp that the fixed clock accepts.
inline const std::string kKey = "fuzz-key";
inline constexpr std::uint64_t kTimestamp = 1000;

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

// The fixed clock's authentication context over a key and log that live as long as
// the process: every signed request with kTimestamp is in its window.
inline AuthContext fixed_clock_auth() {
    static AuthKeySlot key;
    static LogRing log;
    key.key = kKey;
    return AuthContext{key, log,
                       [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kTimestamp)); }};
}

// Core operations that answer at once, "start" with `start_answer`.
inline CoreOperations instant_operations(std::string start_answer) {
    CoreOperations ops;
    ops.start_core = [start_answer](std::string, std::string, std::optional<std::string>) { return start_answer; };
    ops.stop_core = [] { return std::string(); };
    ops.log_snapshot = [](LogCopy&) { return std::make_shared<const std::string>("A\nB"); };
    ops.set_process_priority = [](std::string, bool) { return std::string(); };
    return ops;
}

// The routes over `operations`, with the fixed clock's authentication and a blocking
// pool that lives as long as the process.
inline std::shared_ptr<const RouteContext> route_context_over(CoreOperations operations) {
    static BlockingPool pool{4};
    return std::make_shared<const RouteContext>(
        RouteContext{std::move(operations), fixed_clock_auth(), pool, EXPECTED_CORE_SHA256});
}

// The fuzzer's bytes, read front to back; past the end every read gives zeros.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ == size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16() {
        const unsigned high = byte();
        return static_cast<std::uint16_t>((high << 8) | byte());
    }
    std::string_view take(std::size_t n) {
        n = std::min(n, size_ - at_);
        const std::string_view bytes(reinterpret_cast<const char*>(data_) + at_, n);
        at_ += n;
        return bytes;
    }
    std::string_view rest() { return take(size_ - at_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A listener on a loopback port of its own. Each accepted connection is admitted to the
// hub's registry (closed at once when the registry refuses it) and served by
// serve_connection, all on the one io_context, as the accept loop hands them to a worker.
class LoopbackServer {
public:
    // A listener that cannot be opened (long runs of many connections a second can
    // use up the loopback ports) leaves the endpoint unreachable: the input's clients
    // fail to connect and the input is skipped.
    LoopbackServer(asio::io_context& io, ServerLimits limits, std::shared_ptr<const RouteContext> context)
        : io_(io), acceptor_(io), hub_(std::make_shared<HubState>(limits)), context_(std::move(context)) {
        boost::system::error_code ec;
        const tcp::endpoint any(asio::ip::address_v4::loopback(), 0);
        if (acceptor_.open(any.protocol(), ec); ec) return;
        acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
        if (acceptor_.bind(any, ec); ec) return;
        if (acceptor_.listen(asio::socket_base::max_listen_connections, ec); ec) return;
        asio::co_spawn(io_, accept(), asio::detached);
    }

    tcp::endpoint endpoint() const {
        boost::system::error_code ec;
        const tcp::endpoint bound = acceptor_.local_endpoint(ec);
        return ec ? tcp::endpoint(asio::ip::address_v4::loopback(), 0) : bound;
    }
    HubState& hub() const { return *hub_; }
    // No more connections: the pending accept ends, and with it the loop.
    void stop() {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    }

private:
    asio::awaitable<void> accept() {
        for (;;) {
            tcp::socket socket(io_);
            auto [ec] = co_await acceptor_.async_accept(socket, asio::as_tuple(asio::use_awaitable));
            if (!acceptor_.is_open()) co_return;
            if (ec) continue;
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            auto slot = std::make_shared<ConnectionSlot>(io_.get_executor());
            if (!hub_->connections.admit(slot)) {
                socket.close(ignored);
                continue;
            }
            asio::co_spawn(io_, serve_connection(std::move(socket), context_, hub_, std::move(slot)), asio::detached);
        }
    }

    asio::io_context& io_;
    tcp::acceptor acceptor_;
    std::shared_ptr<HubState> hub_;
    std::shared_ptr<const RouteContext> context_;
};

// A client connected to the server, with no delay on its writes; nothing when the
// connect fails (interrupted by the fuzzer's own signals, or no listener).
inline std::optional<tcp::socket> connect_client(asio::io_context& io, const LoopbackServer& server) {
    tcp::socket client(io);
    boost::system::error_code ec;
    client.connect(server.endpoint(), ec);
    if (ec) return std::nullopt;
    client.set_option(tcp::no_delay(true), ec);
    return client;
}

// Once every client has closed: the server stops accepting, and within `bound` all its
// work ends (no operation left on the io_context), every connection has left the
// registry and the body budget is whole again with no request waiting for it.
inline void require_all_released(asio::io_context& io, LoopbackServer& server, milliseconds bound) {
    server.stop();
    io.restart();
    io.run_for(bound);
    if (!io.stopped()) fail("the server still works after every client has gone");
    const HubState& hub = server.hub();
    if (hub.budget.waiting() != 0) fail("a request still waits for the body budget after every client has gone");
    if (hub.budget.in_use() != 0) fail("body budget still held after every client has gone");
    if (hub.connections.size() != 0) fail("a connection is still registered after every client has gone");
}

// HTTP/2 frame types and flags as the targets send them.
enum FrameType : std::uint8_t {
    kData = 0x0,
    kHeaders = 0x1,
    kRstStream = 0x3,
    kSettings = 0x4,
    kPing = 0x6,
    kGoaway = 0x7,
    kWindowUpdate = 0x8,
    kContinuation = 0x9,
};
inline constexpr std::uint8_t kEndStream = 0x1;
inline constexpr std::uint8_t kAck = 0x1;
inline constexpr std::uint8_t kEndHeaders = 0x4;
inline constexpr std::size_t kFrameHeader = 9;
inline constexpr std::size_t kMaxFramePayload = 16384;  // the default SETTINGS_MAX_FRAME_SIZE

inline void append_frame(std::string& out, std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                         std::string_view payload) {
    const std::size_t n = payload.size();
    const char header[kFrameHeader] = {
        static_cast<char>(n >> 16),      static_cast<char>(n >> 8),      static_cast<char>(n),
        static_cast<char>(type),         static_cast<char>(flags),       static_cast<char>(stream >> 24),
        static_cast<char>(stream >> 16), static_cast<char>(stream >> 8), static_cast<char>(stream)};
    out.append(header, kFrameHeader);
    out.append(payload);
}

// HPACK's integer with an n-bit prefix, the prefix's other bits given in `first`.
inline void append_hpack_integer(std::string& out, std::uint8_t first, unsigned prefix_bits, std::size_t value) {
    const std::size_t limit = (std::size_t{1} << prefix_bits) - 1;
    if (value < limit) {
        out.push_back(static_cast<char>(first | value));
        return;
    }
    out.push_back(static_cast<char>(first | limit));
    for (value -= limit; value >= 128; value >>= 7) out.push_back(static_cast<char>(0x80 | (value & 0x7F)));
    out.push_back(static_cast<char>(value));
}

// A literal field without indexing, new name, no Huffman coding: needs no table state.
inline void append_hpack_literal(std::string& out, std::string_view name, std::string_view value) {
    out.push_back(0);
    append_hpack_integer(out, 0, 7, name.size());
    out.append(name);
    append_hpack_integer(out, 0, 7, value.size());
    out.append(value);
}

// The connection preface and an empty SETTINGS frame: what every client sends first.
inline std::string http2_opening() {
    std::string out(kHttp2Preface);
    append_frame(out, kSettings, 0, 0, {});
    return out;
}

// The signing headers for `body` as HTTP/1.1 header lines.
inline std::string signed_fields(std::string_view body) {
    return "X-Timestamp: " + std::to_string(kTimestamp) +
           "\r\nX-Signature: " + request_signature(kKey, kTimestamp, body) + "\r\n";
}

// A signed POST's header block for HTTP/2; the content-length field only when given.
inline std::string signed_header_block(std::string_view path, std::string_view body,
                                       std::optional<std::size_t> content_length) {
    std::string block;
    append_hpack_literal(block, ":method", "POST");
    append_hpack_literal(block, ":scheme", "http");
    append_hpack_literal(block, ":authority", "x");
    append_hpack_literal(block, ":path", path);
    append_hpack_literal(block, "x-timestamp", std::to_string(kTimestamp));
    append_hpack_literal(block, "x-signature", request_signature(kKey, kTimestamp, body));
    if (content_length) append_hpack_literal(block, "content-length", std::to_string(*content_length));
    return block;
}

}  // namespace orvik::fuzz
