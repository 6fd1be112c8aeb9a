// Accepting on every worker: a burst of connections is served whole, whichever worker
// (and, on Linux, whichever listening socket of the group) takes each; once stopped,
// no listening socket is left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "service/hub/test_live_server.h"

namespace orvik {
namespace {

using namespace orvik::testing;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// `n` connections at once, each asking for /ping and closing: how many were answered.
int burst(unsigned short port, int n) {
    asio::io_context io;
    int answered = 0;
    const std::string request = "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    for (int i = 0; i < n; ++i) {
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                auto token = asio::as_tuple(asio::use_awaitable);
                tcp::socket socket(io);
                auto [ec] = co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, token);
                if (ec) co_return;
                co_await asio::async_write(socket, asio::buffer(request), token);
                std::string reply;
                auto [read_ec, size] = co_await asio::async_read(socket, asio::dynamic_buffer(reply), token);
                if (read_ec == asio::error::eof && reply.ends_with(std::string(kTestDigest))) ++answered;
            },
            asio::detached);
    }
    io.run_for(std::chrono::seconds(20));
    return answered;
}

// Tried from several ports: in a SO_REUSEPORT group each lands on a socket by its hash.
bool refused_from_every_port(unsigned short port) {
    asio::io_context io;
    for (int attempt = 0; attempt < 16; ++attempt) {
        tcp::socket socket(io);
        boost::system::error_code ec;
        socket.connect({asio::ip::address_v4::loopback(), port}, ec);
        if (ec != asio::error::connection_refused) return false;
    }
    return true;
}

TEST(AcceptLoop, EveryWorkerAcceptsABurstAndNoListeningSocketOutlivesTheStop) {
    LiveServer server;
    EXPECT_EQ(burst(server.port, 400), 400);
    EXPECT_EQ(server.runtime->hub()->connections.size(), 0u);
    server.runtime->stop_accepting();
    // The stop takes a few handlers on each thread; then, while the runtime and its
    // workers still run, not one connection may be taken into a backlog.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(refused_from_every_port(server.port));
}

}  // namespace
}  // namespace orvik
