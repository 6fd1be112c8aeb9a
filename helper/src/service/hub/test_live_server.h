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
#include "service/hub/routes.h"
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
        auto routes = std::make_shared<const ControlRoutes>(
            RouteContext{core.operations(), auth.context(), runtime->blocking(), kTestDigest});
        boost::asio::co_spawn(runtime->io(), accept_loop(*acceptor, *runtime, routes),
                              [this](std::exception_ptr, std::error_code) { loop_ended.set_value(); });
    }
    // The acceptor goes once its loop has ended and before the runtime's io_contexts,
    // whose reactor its destructor still uses.
    ~LiveServer() {
        runtime->stop_accepting();
        loop_ended.get_future().wait_for(std::chrono::seconds(10));
        acceptor.reset();
        runtime.reset();
    }
};

// What a raw client saw: every byte, and whether the server closed before the wait ran out.
struct RawOutcome {
    std::string reply;
    bool closed = false;
};

// Sends `bytes` (and ends the sending side when `half_close`), then reads until the
// server closes or `wait` passes.
inline RawOutcome raw_send(unsigned short port, std::string_view bytes, bool half_close, std::chrono::seconds wait) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    RawOutcome out;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto token = asio::as_tuple(asio::use_awaitable);
            auto [ec] = co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, token);
            if (ec) co_return;
            if (!bytes.empty()) co_await asio::async_write(socket, asio::buffer(bytes), token);
            boost::system::error_code ignored;
            if (half_close) socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
            char chunk[16384];
            for (;;) {
                auto [rec, n] = co_await socket.async_read_some(asio::buffer(chunk), token);
                out.reply.append(chunk, n);
                if (rec) {
                    out.closed = true;
                    break;
                }
            }
        },
        asio::detached);
    io.run_for(wait);
    return out;
}

// Sends `request`, ends the sending side, and returns all bytes until the server
// closes (or 10 seconds pass).
inline std::string raw_exchange(unsigned short port, std::string_view request, bool half_close = true) {
    return raw_send(port, request, half_close, std::chrono::seconds(10)).reply;
}

inline std::string signed_headers(std::string_view body) {
    const auto ts = now_seconds();
    return "X-Timestamp: " + std::to_string(ts) + "\r\nX-Signature: " + sign(ts, body) + "\r\n";
}

}  // namespace orvik::testing
