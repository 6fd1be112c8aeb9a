// Arbitrary bytes into one server connection over loopback, as HTTP/1.1 or, when the
// first byte is odd, after the HTTP/2 connection preface: what only a kernel socket
// shows (its reads and writes, readiness, the epoll wait of readable_wait.h), which the
// in-memory targets replace.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/expected_core_sha256.h"
#include "service/http/connection.h"
#include "service/http/http2_connection.h"
#include "service/hub/routes.h"

namespace orvik {
const std::string_view EXPECTED_CORE_SHA256 = "0000000000000000000000000000000000000000000000000000000000000000";
}

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct World {
    asio::io_context io{1};
    tcp::acceptor acceptor{io, {asio::ip::address_v4::loopback(), 0}};
    std::shared_ptr<orvik::HubState> hub = std::make_shared<orvik::HubState>(orvik::ServerLimits{});
    orvik::AuthKeySlot key;
    orvik::LogRing log;
    orvik::BlockingPool pool{4};
    std::shared_ptr<const orvik::RequestHandler> context;

    World() {
        key.key = std::string("k");
        orvik::CoreOperations ops;
        ops.start_core = [](std::string, std::string, std::optional<std::string>) { return std::string("no"); };
        ops.stop_core = [] { return std::string(); };
        ops.log_snapshot = [](orvik::LogCopy&) { return std::make_shared<const std::string>("A\nB"); };
        ops.set_process_priority = [](std::string, bool) { return std::string(); };
        // A fixed clock: inputs signed for time stamp 1000 can pass.
        orvik::AuthContext auth{key, log,
                                [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1000)); }};
        context = std::make_shared<const orvik::ControlRoutes>(
            orvik::RouteContext{ops, auth, pool, orvik::EXPECTED_CORE_SHA256});
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    std::string input;
    if (size > 0 && (data[0] & 1)) input.assign(orvik::kHttp2Preface);
    if (size > 0) input.append(reinterpret_cast<const char*>(data) + 1, size - 1);

    tcp::socket client(world.io);
    tcp::socket server(world.io);
    boost::system::error_code ec;
    client.connect(world.acceptor.local_endpoint(), ec);
    if (ec) return 0;  // interrupted by the fuzzer's own signals
    // An accept interrupted in an earlier run left that run's connection queued: accept
    // until the connection is the one just made, so that no run is served a stale one.
    const tcp::endpoint mine = client.local_endpoint(ec);
    if (ec) return 0;
    for (int tries = 0; tries < 64; ++tries) {
        server = tcp::socket(world.io);
        world.acceptor.accept(server, ec);
        if (ec) continue;
        if (server.remote_endpoint(ec) == mine && !ec) break;
        server.close(ec);
    }
    if (!server.is_open()) return 0;
    auto slot = std::make_shared<orvik::ConnectionSlot>(world.io.get_executor());
    world.hub->connections.admit(slot);
    asio::co_spawn(server.get_executor(), orvik::serve_connection(std::move(server), world.context, world.hub, slot),
                   asio::detached);
    asio::co_spawn(
        world.io,
        [&]() -> asio::awaitable<void> {
            auto token = asio::as_tuple(asio::use_awaitable);
            co_await asio::async_write(client, asio::buffer(input), token);
            boost::system::error_code ignored;
            client.shutdown(tcp::socket::shutdown_send, ignored);
            char sink[16384];
            for (;;) {
                auto [ec, n] = co_await client.async_read_some(asio::buffer(sink), token);
                if (ec) break;
            }
        },
        asio::detached);
    world.io.restart();
    world.io.run_for(std::chrono::seconds(5));
    // The client has ended its side: every server path must end the connection too.
    if (!world.io.stopped()) std::abort();
    return 0;
}
