// The connection layer over in-memory connections on a hand-moved clock: an answer the
// client does not take meets the write limit exactly when it runs out, and one the client
// keeps taking does not; a connection closed by its limit leaves the registry.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "service/http/connection.h"
#include "service/http/memory_net.h"
#include "service/hub/routes.h"
#include "service/hub/test_support.h"

namespace orvik {
namespace {

using namespace orvik::testing;
using namespace std::chrono_literals;
namespace asio = boost::asio;

constexpr std::size_t kWindow = 4096;
constexpr std::size_t kLogBytes = 300 * 1024;

struct MemoryServerTest : ::testing::Test {
    MemoryServerTest() {
        core.log_text = std::string(kLogBytes, 'x');
        limits.body_time = 1s;
        hub = std::make_shared<BasicHubState<MemoryNet>>(limits);
        routes = std::make_shared<const ControlRoutes>(RouteContext{core.operations(), auth.context(), pool, "digest"});
    }

    MemoryClient connect() {
        auto [socket, client] = MemorySocket::connect(io.get_executor(), kWindow);
        auto slot = std::make_shared<BasicConnectionSlot<MemoryNet>>(io.get_executor());
        EXPECT_TRUE(hub->connections.admit(slot));
        asio::co_spawn(io, serve_connection<MemoryNet>(std::move(socket), routes, hub, std::move(slot)),
                       asio::detached);
        return client;
    }

    std::string signed_logs() {
        const std::uint64_t ts = now_seconds();
        return "GET /logs HTTP/1.1\r\nHost: x\r\nX-Timestamp: " + std::to_string(ts) +
               "\r\nX-Signature: " + sign(ts, {}) + "\r\n\r\n";
    }

    asio::io_context io{1};
    ManualTime& time = asio::use_service<ManualTime>(io);
    BlockingPool pool{BlockingPool::RunHere{}};
    RecordingCore core;
    TestAuth auth;
    ServerLimits limits;
    std::shared_ptr<BasicHubState<MemoryNet>> hub;
    std::shared_ptr<const RequestHandler> routes;
};

TEST_F(MemoryServerTest, AnAnswerTheClientDoesNotTakeEndsTheConnectionAtTheWriteLimit) {
    MemoryClient client = connect();
    client.write(signed_logs());
    ManualTime::settle(io);
    EXPECT_EQ(client.unread(), kWindow);
    time.advance(limits.body_time - 1ms, io);
    EXPECT_FALSE(client.server_closed());
    time.advance(1ms, io);
    EXPECT_TRUE(client.server_closed());
    EXPECT_EQ(hub->connections.size(), 0u);
    client.close(false);
}

TEST_F(MemoryServerTest, AClientThatKeepsTakingItsAnswerGetsAllOfItPastTheWriteLimit) {
    MemoryClient client = connect();
    client.write(signed_logs());
    std::string got;
    for (int i = 0; i < 1000 && got.size() < kLogBytes; ++i) {
        time.advance(limits.body_time / 2, io);
        client.read(std::size_t(-1), &got);
    }
    ManualTime::settle(io);
    client.read(std::size_t(-1), &got);
    EXPECT_FALSE(client.server_closed());
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got.substr(0, 40);
    EXPECT_TRUE(got.ends_with("\r\n\r\n" + core.log_text));
    client.close(false);
    ManualTime::settle(io);
    EXPECT_EQ(hub->connections.size(), 0u);
}

}  // namespace
}  // namespace orvik
