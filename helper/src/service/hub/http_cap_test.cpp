// The connection cap against clients without the key, with plain sockets only, so that
// the listener's choice of the connection to close is tested under Wine too: at the
// cap, connections that never carried a signed request go before the app's.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include "service/hub/test_live_server.h"

namespace orvik {
namespace {

using namespace orvik::testing;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr auto kAnswerTime = 1s;

// One kept-alive HTTP/1.1 connection; each exchange waits a bounded time.
class Client {
public:
    explicit Client(unsigned short port) : socket_(io_) {
        run(
            [&]() -> asio::awaitable<void> {
                auto [ec] = co_await socket_.async_connect({asio::ip::address_v4::loopback(), port},
                                                           asio::as_tuple(asio::use_awaitable));
                connected_ = !ec;
            },
            5s);
    }

    // The status of the answer to `request` ("" if no whole answer came within `wait`).
    std::string ask(std::string_view request, std::chrono::milliseconds wait) {
        std::string status;
        if (!connected_) return status;
        run(
            [&]() -> asio::awaitable<void> {
                auto token = asio::as_tuple(asio::use_awaitable);
                auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(request), token);
                if (ec) co_return;
                for (;;) {
                    if (take_answer(status)) co_return;
                    char chunk[4096];
                    auto [rec, got] = co_await socket_.async_read_some(asio::buffer(chunk), token);
                    if (rec) co_return;
                    pending_.append(chunk, got);
                }
            },
            wait);
        return status;
    }

private:
    // An answer whole in pending_: its status out, its bytes consumed.
    bool take_answer(std::string& status) {
        const auto end = pending_.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        std::size_t length = 0;
        if (const auto at = pending_.find("content-length: "); at != std::string::npos && at < end)
            length = std::stoul(pending_.substr(at + 16));
        if (pending_.size() < end + 4 + length) return false;
        status = pending_.substr(9, 3);
        pending_.erase(0, end + 4 + length);
        return true;
    }

    // Runs the exchange for at most `wait`; one left unfinished closes the connection.
    template <class Exchange>
    void run(Exchange exchange, std::chrono::milliseconds wait) {
        io_.restart();
        bool finished = false;
        asio::co_spawn(io_, exchange(), [&](std::exception_ptr) { finished = true; });
        io_.run_for(wait);
        if (finished) return;
        boost::system::error_code ignored;
        socket_.close(ignored);
        connected_ = false;
        io_.restart();
        io_.run_for(5s);
    }

    asio::io_context io_;
    tcp::socket socket_;
    std::string pending_;
    bool connected_ = false;
};

const std::string kPing = "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n";

std::string signed_logs() { return "GET /logs HTTP/1.1\r\nHost: x\r\n" + signed_headers("") + "\r\n"; }

#ifdef TCP_MAXSEG
// The segment size a connection announces. Linux sizes a socket's send buffer by
// segments: with small ones, a few hundred answers fill the server's.
struct MaxSegment {
    int bytes;
    template <class Protocol>
    int level(const Protocol&) const {
        return IPPROTO_TCP;
    }
    template <class Protocol>
    int name(const Protocol&) const {
        return TCP_MAXSEG;
    }
    template <class Protocol>
    const int* data(const Protocol&) const {
        return &bytes;
    }
    template <class Protocol>
    std::size_t size(const Protocol&) const {
        return sizeof bytes;
    }
};
#endif

// `count` connections that pipeline GET /ping and never read, until the server's
// sends to all of them block: it then takes nothing more from any for 500 ms. Those it
// closes meanwhile are left as they are.
std::vector<tcp::socket> unread_connections(asio::io_context& io, unsigned short port, int count) {
    std::vector<tcp::socket> sockets;
    for (int i = 0; i < count; ++i) {
        tcp::socket& s = sockets.emplace_back(io);
        boost::system::error_code ec;
        s.open(tcp::v4(), ec);
        s.set_option(asio::socket_base::receive_buffer_size(4096), ec);
        s.set_option(asio::socket_base::send_buffer_size(4096), ec);
#ifdef TCP_MAXSEG
        s.set_option(MaxSegment{536}, ec);
#endif
        s.connect({asio::ip::address_v4::loopback(), port}, ec);
        s.non_blocking(true, ec);
    }
    std::string pipelined;
    for (int i = 0; i < 512; ++i) pipelined += kPing;
    std::vector<std::size_t> sent(sockets.size(), 0);
    std::vector<bool> filling(sockets.size(), true);
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    auto progress = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - progress < 500ms && std::chrono::steady_clock::now() < deadline) {
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (!filling[i]) continue;
            boost::system::error_code ec;
            const std::size_t n = sockets[i].write_some(asio::buffer(pipelined), ec);
            sent[i] += n;
            if (n > 0) progress = std::chrono::steady_clock::now();
            // At most 16 MiB each, should a server read on regardless.
            if ((ec && ec != asio::error::would_block) || sent[i] > (16u << 20)) filling[i] = false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return sockets;
}

// `count` HTTP/2 connections that announce a zero window and ask for /ping: the
// answer's body never goes out, and the stream stays open.
std::vector<tcp::socket> zero_window_connections(asio::io_context& io, unsigned short port, int count) {
    auto frame = [](char type, char flags, char stream, std::string_view payload) {
        return std::string{0, 0, static_cast<char>(payload.size()), type, flags, 0, 0, 0, stream} +
               std::string(payload);
    };
    // SETTINGS_INITIAL_WINDOW_SIZE 0; HEADERS, END_STREAM | END_HEADERS: GET, http, /ping, x.
    const std::string bytes = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0, std::string{0, 4, 0, 0, 0, 0}) +
                              frame(1, 5, 1, "\x82\x86\x04\x05/ping\x01\x01x");
    std::vector<tcp::socket> sockets;
    for (int i = 0; i < count; ++i) {
        tcp::socket& s = sockets.emplace_back(io);
        boost::system::error_code ec;
        s.connect({asio::ip::address_v4::loopback(), port}, ec);
        if (!ec) asio::write(s, asio::buffer(bytes), ec);
    }
    return sockets;
}

struct Crowd {
    int idle;         // answered a /ping, then silent
    int unread;       // pipelining HTTP/1.1, answers never read
    int zero_window;  // HTTP/2, answers never let through
};

#ifdef _WIN32
// Under Wine every send is a round trip to wineserver, and the server's send buffers
// grow to 4 MiB (small segments cannot be asked for): one pipelining connection costs
// the server about a second of work before its sends block, so only a few of them.
constexpr Crowd kCrowds[] = {{48, 0, 48}, {32, 8, 56}};
#else
constexpr Crowd kCrowds[] = {{48, 48, 0}, {0, 96, 0}, {0, 48, 48}};
#endif

// The app's connection, opened first and signed on once, and a new one are served at
// the cap of 64 while 96 connections without the key hold on, idle or stalled.
TEST(ConnectionCapKeyless, TheAppsKeptAndNewConnectionsAreServedPastUnsignedOnes) {
    for (const Crowd& c : kCrowds) {
        SCOPED_TRACE(std::to_string(c.idle) + " idle, " + std::to_string(c.unread) + " unread, " +
                     std::to_string(c.zero_window) + " zero-window");
        ServerLimits limits;
        limits.max_connections = 64;
        LiveServer server(limits);
        Client app(server.port);
        ASSERT_EQ(app.ask(signed_logs(), 5s), "200");

        std::deque<Client> idle;  // a Client stays where it is made
        for (int i = 0; i < c.idle; ++i) (void)idle.emplace_back(server.port).ask(kPing, 2s);
        asio::io_context io;
        std::vector<tcp::socket> zero_window = zero_window_connections(io, server.port, c.zero_window);
        std::vector<tcp::socket> unread = unread_connections(io, server.port, c.unread);

        struct Step {
            const char* name;
            Client* client;  // the app's kept connection, or null for a new one
            std::string request;
        };
        const std::vector<Step> steps{
            {"kept, signed /logs", &app, signed_logs()},
            {"kept, /ping", &app, kPing},
            {"new, signed /logs", nullptr, signed_logs()},
            {"new, /ping", nullptr, kPing},
        };
        for (const Step& step : steps) {
            const auto start = std::chrono::steady_clock::now();
            std::optional<Client> fresh;
            Client& client = step.client ? *step.client : fresh.emplace(server.port);
            const std::string status = client.ask(step.request, 3s);
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(status, "200") << step.name;
            EXPECT_LT(took, kAnswerTime) << step.name << ": "
                                         << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                         << " ms";
        }
        EXPECT_LE(server.runtime->hub()->connections.size(), limits.max_connections);
    }
}

}  // namespace
}  // namespace orvik
