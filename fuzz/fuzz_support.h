#pragma once
// What the in-memory fuzz targets share: a server of connections without sockets, on a
// clock that moves only when the script says, serving each connection as the accept
// loop does; the checks that it has let go of everything once its clients are gone;
// a reader over the fuzzer's bytes; and the pieces of the requests the targets send
// (HTTP/2 frames, literal HPACK fields, signed heads).
#include <atomic>
#include <array>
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
#include "service/hub/routes.h"
#include "service/http/connection.h"
#include "service/http/http2_connection.h"
#include "service/http/memory_net.h"
#include "service/http/request.h"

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

// The wall clock the signatures are checked by: kTimestamp at the start of each run,
// moving on with the run's ManualTime (see MemoryServer), fixed for loopback runs.
struct WallTime {
    std::atomic<const ManualTime*> time{nullptr};
    std::atomic<SteadyTime::rep> start{0};
};
inline WallTime& wall_time() {
    static WallTime wall;
    return wall;
}

// The authentication context over a key and log that live as long as the process, on
// that wall clock: every signed request with kTimestamp is in its window for 5 s.
inline AuthContext fuzz_auth() {
    static AuthKeySlot key;
    static LogRing log;
    key.key = kKey;
    return AuthContext{key, log, [] {
                           const WallTime& wall = wall_time();
                           auto at = std::chrono::system_clock::time_point(std::chrono::seconds(kTimestamp));
                           if (const ManualTime* time = wall.time.load())
                               at += std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   time->now().time_since_epoch() - SteadyTime::duration(wall.start.load()));
                           return at;
                       }};
}

// What "logs" answers: the snapshot chosen for the run (see use_log_size), shared as
// the output log's is, so that answering a large one copies nothing.
inline std::shared_ptr<const std::string>& current_log() {
    static std::shared_ptr<const std::string> log = std::make_shared<const std::string>("A\nB");
    return log;
}
// 0: three bytes; 1: about 4 KB (the full log of 100 lines); 2: 96 KiB, beyond what an
// unread connection takes and beyond HTTP/2's first window, so that the answer waits in
// the write phase (and within what the sanitizer's allocator serves without a mapping
// of its own, which costs a run more than all the rest).
inline void use_log_size(unsigned size) {
    static const std::array<std::shared_ptr<const std::string>, 3> logs{
        std::make_shared<const std::string>("A\nB"), std::make_shared<const std::string>(4000, 'l'),
        std::make_shared<const std::string>(96 * 1024, 'L')};
    current_log() = logs[size % logs.size()];
}

// Core operations that answer at once, "start" with `start_answer`; "logs" the
// current log.
inline CoreOperations instant_operations(std::string start_answer) {
    CoreOperations ops;
    ops.start_core = [start_answer](std::string, std::string, std::optional<std::string>) { return start_answer; };
    ops.stop_core = [] { return std::string(); };
    ops.log_snapshot = [](LogCopy&) { return current_log(); };
    ops.set_process_priority = [](std::string, bool) { return std::string(); };
    return ops;
}

// The routes over `operations`, with the fuzz targets' authentication and a blocking
// pool that runs each job where it is handed over: nothing runs on another thread.
inline std::shared_ptr<const RequestHandler> route_context_over(CoreOperations operations) {
    static BlockingPool pool{BlockingPool::RunHere{}};
    return std::make_shared<const ControlRoutes>(
        RouteContext{std::move(operations), fuzz_auth(), pool, EXPECTED_CORE_SHA256});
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

using MemoryHub = BasicHubState<MemoryNet>;
using MemorySlot = BasicConnectionSlot<MemoryNet>;

// The io_context every run's server uses, on the harness's thread only (hence no
// locking): made once, with its clock and its worker's scratch, as a worker serves
// connection after connection. A run ends with nothing left on it (see
// require_all_released), so the next one starts from no work.
inline asio::io_context& shared_io() {
    static asio::io_context io{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE};
    return io;
}

// A server of in-memory connections on that io_context, which the harness runs on its
// thread: nothing happens between the calls below, and time passes only in advance().
class MemoryServer {
public:
    MemoryServer(ServerLimits limits, std::shared_ptr<const RequestHandler> context)
        : io_(shared_io()),
          hub_(std::make_shared<MemoryHub>(limits)),
          context_(std::move(context)),
          time_(asio::use_service<ManualTime>(io_)) {
        wall_time().time = &time_;
        wall_time().start = time_.now().time_since_epoch().count();
    }
    // The next run's server starts on the same io_context: this one must leave no work.
    ~MemoryServer() {
        wall_time().time = nullptr;
        if (!io_.stopped()) fail("a run ended before its server had ended all its work");
    }
    MemoryServer(const MemoryServer&) = delete;
    MemoryServer& operator=(const MemoryServer&) = delete;

    // A connection as the accept loop makes one; at the cap, when no connection may
    // make room, the client finds it closed at once. `window`: what the client's side
    // holds unread before the server's writes block.
    MemoryClient connect(std::size_t window) {
        auto [socket, client] = MemorySocket::connect(io_.get_executor(), window);
        auto slot = std::make_shared<MemorySlot>(io_.get_executor());
        if (!hub_->connections.admit(slot)) {
            boost::system::error_code ignored;
            socket.close(ignored);
            return client;
        }
        asio::co_spawn(io_, serve_connection<MemoryNet>(std::move(socket), context_, hub_, std::move(slot)),
                       asio::detached);
        return client;
    }

    // Runs what is ready now.
    void settle() { ManualTime::settle(io_); }
    void advance(milliseconds by) {
        time_.advance(by, io_);
        settle();
    }
    SteadyTime now() const { return time_.now(); }
    const MemoryHub& hub() const { return *hub_; }
    asio::io_context& io() { return io_; }

    // Once every client has gone: within `bound` of its own time the server has ended
    // all its work (nothing left on the io_context), every connection has left the
    // registry and the body budget is whole again with no request waiting for it.
    void require_all_released(milliseconds bound) {
        settle();
        if (!io_.stopped()) advance(bound);
        if (!io_.stopped()) fail("the server still works after every client has gone");
        if (hub_->budget.waiting() != 0) fail("a request still waits for the body budget after every client has gone");
        if (hub_->budget.in_use() != 0) fail("body budget still held after every client has gone");
        if (hub_->connections.size() != 0) fail("a connection is still registered after every client has gone");
    }

private:
    asio::io_context& io_;
    std::shared_ptr<MemoryHub> hub_;
    std::shared_ptr<const RequestHandler> context_;
    ManualTime& time_;
};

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

// The signing headers with `signature` as HTTP/1.1 header lines.
inline std::string signing_fields(std::string_view signature) {
    return "X-Timestamp: " + std::to_string(kTimestamp) + "\r\nX-Signature: " + std::string(signature) + "\r\n";
}

// The signing headers for `body` as HTTP/1.1 header lines.
inline std::string signed_fields(std::string_view body) {
    return signing_fields(request_signature(kKey, kTimestamp, body));
}

// A signed POST's header block for HTTP/2 with `signature`; the content-length field
// only when given.
inline std::string signing_header_block(std::string_view path, std::string_view signature,
                                        std::optional<std::size_t> content_length) {
    std::string block;
    append_hpack_literal(block, ":method", "POST");
    append_hpack_literal(block, ":scheme", "http");
    append_hpack_literal(block, ":authority", "x");
    append_hpack_literal(block, ":path", path);
    append_hpack_literal(block, "x-timestamp", std::to_string(kTimestamp));
    append_hpack_literal(block, "x-signature", signature);
    if (content_length) append_hpack_literal(block, "content-length", std::to_string(*content_length));
    return block;
}

// The same signed for `body`.
inline std::string signed_header_block(std::string_view path, std::string_view body,
                                       std::optional<std::size_t> content_length) {
    return signing_header_block(path, request_signature(kKey, kTimestamp, body), content_length);
}

}  // namespace orvik::fuzz
