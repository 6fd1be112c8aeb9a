#pragma once
// The accept loop: one task per accepted connection, each on a worker of the runtime;
// and the plain listener that tests and the simulator open for it.
#include <expected>
#include <memory>
#include <string>
#include <system_error>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "service/http/request_handler.h"
#include "service/hub/runtime.h"

namespace orvik {

inline constexpr int kListenBacklog = 128;

// For tests and the simulator: a plain listener on `endpoint` (backlog 128). On POSIX
// with SO_REUSEADDR, so that a restart can bind while the last run's connections are
// in TIME-WAIT (there it never lets a second listener take the port); on Windows
// without, where it would. Fails with "error binding to <address>: <description>"
// and the like.
std::expected<boost::asio::ip::tcp::acceptor, std::string> open_listener(
    boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint);

// Accepts for as long as the acceptor is open. A failure that concerns only the
// pending connection (refused, reset, aborted) is retried at once; a lack of
// descriptors closes one connection as the cap does and retries as soon as it has
// closed (after 50 ms when none may be closed); any other failure pauses accepting
// for 1 second. Ends, yielding the error, when an accepted connection's
// local address cannot be read or when the acceptor has been closed.
// Connections go to runtime.next_worker() in turn, each with `handler` for its requests. At the connection cap one is
// closed to make room (see ConnectionRegistry), or, when none may be, the new one.
boost::asio::awaitable<std::error_code> accept_loop(boost::asio::ip::tcp::acceptor& acceptor, Runtime& runtime,
                                                    std::shared_ptr<const RequestHandler> handler);

}  // namespace orvik
