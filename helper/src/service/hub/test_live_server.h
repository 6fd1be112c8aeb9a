#pragma once
// A real server on an ephemeral loopback port for the HTTP tests, and a raw client
// that sends bytes, half-closes and collects everything until the server closes.
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "service/hub/control_server.h"
#include "service/hub/accept_loop.h"
#include "service/hub/test_support.h"

namespace orvik::testing {

constexpr std::string_view kTestDigest = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

struct LiveServer {
    RecordingCore core;
    TestAuth auth;
    std::unique_ptr<Runtime> runtime;
    std::optional<boost::asio::ip::tcp::acceptor> acceptor;
    unsigned short port = 0;
    std::promise<void> loop_ended;

    explicit LiveServer(ServerLimits limits = {}, unsigned short on_port = 0) {
        runtime = std::move(*Runtime::create(2, limits));
        const boost::asio::ip::tcp::endpoint any(boost::asio::ip::address_v4::loopback(), on_port);
        acceptor.emplace(std::move(*open_listener(runtime->io(), any)));
        port = acceptor->local_endpoint().port();
        auto api = std::make_shared<const ControlApi>(
            ControlApi{core.operations(), auth.context(), runtime->blocking(), kTestDigest});
        boost::asio::co_spawn(runtime->io(), accept_loop(*acceptor, *runtime, api),
                              [this](std::exception_ptr, std::error_code) { loop_ended.set_value(); });
    }
    // The acceptor goes once its loop has ended and before the runtime's io_contexts,
    // whose reactor its destructor still uses.
    ~LiveServer() {
        boost::asio::post(runtime->io(), [this] { acceptor->close(); });
        loop_ended.get_future().wait_for(std::chrono::seconds(10));
        acceptor.reset();
        runtime.reset();
    }
};

// Sends `request`, ends the sending side, and returns all bytes until the server
// closes (or 10 seconds pass).
inline std::string raw_exchange(unsigned short port, std::string_view request, bool half_close = true) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    std::string reply;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto token = asio::as_tuple(asio::use_awaitable);
            auto [ec] = co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, token);
            if (ec) co_return;
            co_await asio::async_write(socket, asio::buffer(request), token);
            boost::system::error_code ignored;
            if (half_close) socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
            char chunk[16384];
            for (;;) {
                auto [rec, n] = co_await socket.async_read_some(asio::buffer(chunk), token);
                reply.append(chunk, n);
                if (rec) break;
            }
        },
        asio::detached);
    io.run_for(std::chrono::seconds(10));
    return reply;
}

inline std::string signed_headers(std::string_view body) {
    const auto ts = now_seconds();
    return "X-Timestamp: " + std::to_string(ts) + "\r\nX-Signature: " + sign(ts, body) + "\r\n";
}

}  // namespace orvik::testing
