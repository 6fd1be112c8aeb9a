// The HTTP layer's limits through real sockets, with short limits set through the
// runtime's settings: time limits, the body budget and the connection cap, and the
// listener's restart on its port.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "service/hub/test_command.h"
#include "service/hub/test_live_server.h"

#ifndef H2_PROBE
#error "H2_PROBE must name the HTTP/2 probe script"
#endif

namespace orvik {
namespace {

using namespace orvik::testing;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::string_view kStartBody = R"(["p","a",null])";

ServerLimits short_limits() {
    ServerLimits limits;
    limits.idle_time = 300ms;
    limits.head_time = 300ms;
    limits.body_time = 300ms;
    return limits;
}

// Sends `bytes` without ending the sending side, then reads until the server closes
// or `wait` passes.
RawOutcome send_and_wait(unsigned short port, std::string_view bytes, std::chrono::seconds wait = 20s) {
    return raw_send(port, bytes, false, wait);
}

template <class Predicate>
bool eventually(Predicate done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

std::string signed_post(std::string_view target, std::string_view body, std::size_t declared) {
    return "POST " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n" + signed_headers(body) +
           "Content-Length: " + std::to_string(declared) + "\r\n\r\n" + std::string(body);
}

// The idle limit ten times the others: a head or body begun on a fresh connection, whose
// watchdog last saw it idle, still ends at its own limit.
TEST(TimeLimits, SilentHalfSentHeadAndStalledBodyAreClosed) {
    ServerLimits limits = short_limits();
    limits.idle_time = 3s;
    LiveServer server(limits);
    const RawOutcome silent = send_and_wait(server.port, "");
    EXPECT_TRUE(silent.closed);
    EXPECT_EQ(silent.reply, "");

    const auto head_sent = std::chrono::steady_clock::now();
    const RawOutcome half_head = send_and_wait(server.port, "GET /ping HTTP/1.1\r\nHost: x\r\nX-Slow");
    EXPECT_TRUE(half_head.closed);
    EXPECT_EQ(half_head.reply, "");
    EXPECT_LT(std::chrono::steady_clock::now() - head_sent, 2s);

    // After one answered request the connection is idle again, and the idle limit ends it.
    const RawOutcome after_one = send_and_wait(server.port, "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(after_one.closed);
    EXPECT_TRUE(after_one.reply.ends_with(std::string(kTestDigest))) << after_one.reply;

    // Signed for its whole body, of which 10 of 100 bytes arrive.
    const std::string body(100, 'x');
    std::string stalled = signed_post("/start", body, body.size());
    stalled.resize(stalled.size() - 90);
    const auto body_sent = std::chrono::steady_clock::now();
    const RawOutcome stall = send_and_wait(server.port, stalled);
    EXPECT_LT(std::chrono::steady_clock::now() - body_sent, 2s);
    EXPECT_TRUE(stall.closed);
    EXPECT_TRUE(stall.reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << stall.reply;
    EXPECT_NE(stall.reply.find("connection: close\r\n"), std::string::npos) << stall.reply;
    EXPECT_NE(stall.reply.find("Request body read error: "), std::string::npos) << stall.reply;
    EXPECT_TRUE(server.core.starts.empty());
}

TEST(TimeLimits, ABodyStillArrivingIsNotStalled) {
    LiveServer server(short_limits());
    const std::string body = R"(["a.exe",true])";
    const std::string request = signed_post("/set_priority", body, body.size());
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), server.port});
    // Each piece comes well within the body limit, the whole body well after it.
    const std::size_t head_end = request.size() - body.size();
    asio::write(socket, asio::buffer(request.data(), head_end));
    for (char c : body) {
        std::this_thread::sleep_for(60ms);
        asio::write(socket, asio::buffer(&c, 1));
    }
    std::string reply;
    boost::system::error_code ec;
    char chunk[4096];
    while (!reply.ends_with("\r\n\r\nOK")) {
        const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
        if (ec) break;
        reply.append(chunk, n);
    }
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
}

TEST(TimeLimits, ASlowBlockingJobIsNeverClosedAsIdle) {
    LiveServer server(short_limits());
    std::promise<void> release;
    server.core.start_gate = release.get_future().share();
    RawOutcome start;
    std::thread client(
        [&] { start = send_and_wait(server.port, signed_post("/start", kStartBody, kStartBody.size())); });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(server.core.mutex);
        return !server.core.starts.empty();
    }));
    std::this_thread::sleep_for(1500ms);  // five idle limits
    release.set_value();
    client.join();
    EXPECT_TRUE(start.reply.starts_with("HTTP/1.1 200 OK\r\n")) << start.reply;
}

TEST(TimeLimits, Http2IdleConnectionGetsAGoawayAndAStalledBodyA400) {
    LiveServer server(short_limits());
    const std::string probe = "timeout 30 /usr/bin/python3 " H2_PROBE " " + std::to_string(server.port);
    EXPECT_EQ(command_output(probe + " idle"), "goaway\n");
    const auto ts = now_seconds();
    const std::string stalled =
        command_output(probe + " stalled-body " + std::to_string(ts) + " " + sign(ts, std::string(100, 'x')));
    EXPECT_TRUE(stalled.starts_with("400 Request body read error: ")) << stalled;
    EXPECT_TRUE(stalled.ends_with(" goaway\n")) << stalled;
}

TEST(BodyBudget, BodiesWaitForBudgetAndEveryAnswerStaysTheSame) {
    ServerLimits limits;
    limits.body_budget = 2 * 1024 * 1024;
    LiveServer server(limits);
    // Time stamps in the window and wrong signatures: each body must be read in full.
    const std::string big(1024 * 1024 - 100, ' ');
    const std::string forged = "POST /start HTTP/1.1\r\nHost: x\r\nX-Timestamp: " + std::to_string(now_seconds()) +
                               "\r\nX-Signature: " + std::string(64, '0') +
                               "\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big;
    std::atomic<std::size_t> most{0};
    std::atomic<bool> sending{true};
    std::thread watch([&] {
        while (sending) {
            most = std::max(most.load(), server.runtime->hub()->budget.in_use());
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::thread> clients;
    std::vector<std::string> replies(12);
    for (std::size_t i = 0; i < replies.size(); ++i)
        clients.emplace_back([&, i] { replies[i] = raw_exchange(server.port, forged); });
    const std::string body = R"({"path":"p","arg":")" + std::string(500 * 1024, 'a') + R"(","home_dir":null})";
    const std::string good = raw_exchange(server.port, signed_post("/start", body, body.size()));
    for (auto& c : clients) c.join();
    sending = false;
    watch.join();
    for (const auto& reply : replies)
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << reply.substr(0, 80);
    EXPECT_TRUE(good.starts_with("HTTP/1.1 200 OK\r\n")) << good.substr(0, 80);
    EXPECT_LE(most.load(), limits.body_budget);
    EXPECT_EQ(server.runtime->hub()->budget.in_use(), 0u);
}

TEST(BodyBudget, UnsignedOrStaleBodiesAreRefusedUnread) {
    LiveServer server;
    const std::string head = "POST /start HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n";
    // Not a byte of the bodies is sent: the answers come from the head alone.
    const RawOutcome unsigned_start = send_and_wait(server.port, head + "\r\n");
    EXPECT_TRUE(unsigned_start.reply.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << unsigned_start.reply;
    const auto stale = now_seconds() - 60;
    const RawOutcome stale_start = send_and_wait(server.port, head + "X-Timestamp: " + std::to_string(stale) +
                                                                  "\r\nX-Signature: " + sign(stale, "") + "\r\n\r\n");
    EXPECT_TRUE(stale_start.reply.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << stale_start.reply;
    // Exactly the lines verify_request writes.
    const std::string log = server.auth.log.snapshot();
    EXPECT_NE(log.find("Authentication failed\nRequest timestamp out of window: " + std::to_string(stale) + " vs "),
              std::string::npos)
        << log;
    EXPECT_TRUE(log.ends_with("\nAuthentication failed")) << log;
}

TEST(ConnectionCap, IdleConnectionsMakeRoomForASignedRequest) {
    ServerLimits limits;
    limits.max_connections = 64;
    LiveServer server(limits);
    asio::io_context io;
    std::vector<tcp::socket> idle;
    for (int i = 0; i < 100; ++i) {
        idle.emplace_back(io);
        idle.back().connect({asio::ip::address_v4::loopback(), server.port});
    }
    EXPECT_TRUE(eventually([&] { return server.runtime->hub()->connections.size() == 64; }));
    const std::string logs =
        raw_exchange(server.port, "GET /logs HTTP/1.1\r\nHost: x\r\n" + signed_headers("") + "\r\n");
    EXPECT_TRUE(logs.starts_with("HTTP/1.1 200 OK\r\n")) << logs;
    EXPECT_LE(server.runtime->hub()->connections.size(), 64u);
}

TEST(ConnectionCap, WhenEverySlotIsBusyTheNewConnectionIsClosedAndTheServerRecovers) {
    ServerLimits limits;
    limits.max_connections = 8;
    LiveServer server(limits);
    std::promise<void> release;
    server.core.start_gate = release.get_future().share();
    std::vector<std::thread> busy;
    for (int i = 0; i < 8; ++i)
        busy.emplace_back(
            [&] { (void)raw_exchange(server.port, signed_post("/start", kStartBody, kStartBody.size())); });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(server.core.mutex);
        return server.core.starts.size() == 8;
    }));
    const RawOutcome refused = send_and_wait(server.port, "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(refused.reply, "");
    release.set_value();
    for (auto& t : busy) t.join();
    EXPECT_TRUE(raw_exchange(server.port, "GET /ping HTTP/1.1\r\n\r\n").ends_with(std::string(kTestDigest)));
}

TEST(Listener, RestartsOnItsPortRightAfterServingConnectionClose) {
    unsigned short port = 0;
    {
        LiveServer first;
        port = first.port;
        for (int i = 0; i < 3; ++i) {
            const std::string reply = raw_exchange(port, "GET /ping HTTP/1.1\r\nConnection: close\r\n\r\n", false);
            EXPECT_NE(reply.find("connection: close\r\n"), std::string::npos);
        }
    }
    // The server closed those connections first: they are in TIME-WAIT on its port.
    LiveServer second({}, port);
    EXPECT_EQ(second.port, port);
    EXPECT_TRUE(raw_exchange(port, "GET /ping HTTP/1.1\r\n\r\n").ends_with(std::string(kTestDigest)));
}

}  // namespace
}  // namespace orvik
