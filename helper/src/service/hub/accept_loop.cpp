#include "service/hub/accept_loop.h"

#include <memory_resource>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/http/connection.h"

namespace orvik {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace accepting {

bool only_this_connection(const boost::system::error_code& ec) {
    return ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
           ec == asio::error::connection_aborted;
}

bool out_of_descriptors(const boost::system::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
           ec == boost::system::errc::too_many_files_open_in_system;
}

bool serve_accepted(tcp::socket socket, asio::io_context::executor_type executor,
                    std::shared_ptr<const RequestHandler> handler, std::shared_ptr<HubState> hub) {
    auto slot = std::make_shared<ConnectionSlot>(executor);
    bool made_room = false;
    if (!hub->connections.admit(slot, &made_room)) {
        boost::system::error_code ignored;
        socket.close(ignored);  // every connection is busy in a request
        return false;
    }
    open_connection<AsioNet>(std::move(socket), std::move(handler), std::move(hub), std::move(slot));
    return made_room;
}

}  // namespace accepting

namespace {

using namespace accepting;

// Idle connections of clients without the key must not shut the app out: one is
// closed as the cap would, and accepting goes on as soon as its descriptor is free.
// `pause` is the accept loop's timer: the close, on the connection's worker, posts its
// cancellation back to this executor, where it cannot run before the wait has begun.
asio::awaitable<void> make_room(asio::steady_timer& pause, HubState& hub) {
    auto resume = [&pause, executor = pause.get_executor()] { asio::post(executor, [&pause] { pause.cancel(); }); };
    pause.expires_after(hub.connections.evict_one(std::move(resume)) ? kEvictionWait : kNoRoomPause);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The listener thread accepts; each socket is registered with its worker's completion
// port by the accept itself, and the worker starts it.
[[maybe_unused]] asio::awaitable<std::error_code> accept_and_hand_over(tcp::acceptor& acceptor, Runtime& runtime,
                                                                       std::shared_ptr<const RequestHandler> handler) {
    asio::steady_timer pause(acceptor.get_executor());
    runtime.on_stop_accepting([&acceptor] {
        boost::system::error_code ignored;
        acceptor.close(ignored);
    });
    for (;;) {
        asio::io_context& worker = runtime.next_worker();
        tcp::socket socket(worker);
        auto [ec] = co_await acceptor.async_accept(socket, asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (!acceptor.is_open()) {
                runtime.on_stop_accepting(nullptr);
                co_return std::error_code(ec);
            }
            if (only_this_connection(ec)) continue;
            if (out_of_descriptors(ec)) {
                co_await make_room(pause, *runtime.hub());
            } else {
                pause.expires_after(kFailurePause);
                co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            continue;
        }
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        socket.local_endpoint(ec);
        if (ec) {
            runtime.on_stop_accepting(nullptr);
            co_return std::error_code(ec);
        }
        // The connection's reads must not block (they borrow the worker's buffer).
        socket.non_blocking(true, ec);
        if (ec) continue;
        // What the connection keeps is made on its worker's thread, so that it stays
        // out of the listener thread's heap (see Runtime::io).
        auto start = [socket = std::move(socket), executor = worker.get_executor(), handler,
                      hub = runtime.hub()]() mutable {
            serve_accepted(std::move(socket), executor, std::move(handler), std::move(hub));
        };
        asio::post(
            worker.get_executor(),
            asio::bind_allocator(std::pmr::polymorphic_allocator<std::byte>(&runtime.handoffs()), std::move(start)));
    }
}

}  // namespace

std::expected<tcp::acceptor, std::string> open_listener(asio::io_context& io, const tcp::endpoint& endpoint,
                                                        int backlog) {
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    const std::string where = endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
    if (acceptor.open(endpoint.protocol(), ec); ec) return std::unexpected("error creating socket: " + ec.message());
#ifndef _WIN32
    if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec)
        return std::unexpected("error creating socket: " + ec.message());
#endif
#if defined(__linux__)
    using reuse_port = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
    if (acceptor.set_option(reuse_port(true), ec); ec) return std::unexpected("error creating socket: " + ec.message());
#endif
    if (acceptor.bind(endpoint, ec); ec) return std::unexpected("error binding to " + where + ": " + ec.message());
    if (acceptor.listen(backlog, ec); ec) return std::unexpected("error listening on " + where + ": " + ec.message());
    return acceptor;
}

asio::awaitable<std::error_code> accept_loop(tcp::acceptor& acceptor, Runtime& runtime,
                                             std::shared_ptr<const RequestHandler> handler) {
#if defined(__linux__)
    co_return co_await accept_on_workers(acceptor, runtime, std::move(handler));
#else
    co_return co_await accept_and_hand_over(acceptor, runtime, std::move(handler));
#endif
}

}  // namespace orvik
