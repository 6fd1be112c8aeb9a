/*
 * Accepts TCP connections one at a time and starts a detached coroutine for each on its worker's
 * executor, so accepting goes on while earlier connections are served. A connection is served only
 * once the hub admits its slot. The loop ends only by returning an error code.
 */
#include "service/hub/listener.h"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/hub/connection.h"

namespace orvik {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

bool only_this_connection(const boost::system::error_code& ec) {
    return ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
           ec == asio::error::connection_aborted;
}

}  // namespace

asio::awaitable<std::error_code> accept_loop(tcp::acceptor& acceptor, Runtime& runtime,
                                             std::shared_ptr<const ControlApi> api) {
    asio::steady_timer pause(acceptor.get_executor());
    for (;;) {
        // Tied to a worker before the accept, so the slot and the coroutine made from its executor
        // below run there, not on the acceptor's.
        tcp::socket socket(runtime.next_worker());
        auto [ec] = co_await acceptor.async_accept(socket, asio::as_tuple(asio::use_awaitable));
        if (ec) {
            // Closing the acceptor is how the loop is stopped: the pending accept then fails.
            if (!acceptor.is_open()) co_return std::error_code(ec);
            if (only_this_connection(ec)) continue;
            // Errors such as running out of descriptors can persist; retrying without a pause
            // would spin.
            pause.expires_after(std::chrono::seconds(1));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        socket.local_endpoint(ec);
        if (ec) co_return std::error_code(ec);
        auto executor = socket.get_executor();
        auto slot = std::make_shared<ConnectionSlot>(executor);
        if (!runtime.hub()->connections.admit(slot)) {
            socket.close(ignored);  // every connection is busy in a request
            continue;
        }
        asio::co_spawn(executor, serve_connection(std::move(socket), api, runtime.hub(), std::move(slot)),
                       asio::detached);
    }
}

}  // namespace orvik
