#pragma once
// The accept loop: each accepted connection served on a worker of the runtime; and the
// plain listener that tests and the simulator open for it.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <system_error>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>

#include "service/http/request_handler.h"
#include "service/hub/runtime.h"

namespace orvik {

// For tests and the simulator: a plain listener on `endpoint`, with the given backlog
// (the most the system allows by default: the kernel caps it, at
// net.core.somaxconn on Linux). On POSIX with SO_REUSEADDR, so that a restart can bind
// while the last run's connections are in TIME-WAIT (there it never lets a second
// listener take the port); on Windows without, where it would. On Linux with
// SO_REUSEPORT too, so that each worker accepts from a listening socket of its own
// (any process of the same user could join the port: not for the service's own
// listeners). Fails with "error binding to <address>: <description>" and the like.
std::expected<boost::asio::ip::tcp::acceptor, std::string> open_listener(
    boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
    int backlog = boost::asio::socket_base::max_listen_connections);

// Accepts until runtime.stop_accepting(), yielding operation_canceled (or, where the
// listener thread accepts, until the acceptor is closed, or an accepted connection's
// local address cannot be read: yielding that error); on runtime.io(). A failure that concerns only the pending
// connection (refused, reset, aborted) is retried at once; a lack of descriptors closes
// one connection as the cap does and retries as soon as it has closed (after 50 ms when
// none may be closed); any other failure pauses accepting for 1 second. At the
// connection cap one is closed to make room (see ConnectionRegistry), or, when none may
// be, the new one.
//
// On Linux each worker accepts on its own (accept4, already non-blocking, nothing
// asked of the kernel about the new socket: TCP_NODELAY is inherited from the listening
// socket) and serves what it accepted: from a listening socket of its own in the
// acceptor's SO_REUSEPORT group when the acceptor is in one, else from its copy of the
// acceptor's descriptor (all workers then wake for each connection, one takes it). The
// acceptor's descriptor passes to the workers: the acceptor is closed on return from
// the first suspension. Elsewhere (Winsock's completion port) the listener thread
// accepts and hands each connection to runtime.next_worker().
boost::asio::awaitable<std::error_code> accept_loop(boost::asio::ip::tcp::acceptor& acceptor, Runtime& runtime,
                                                    std::shared_ptr<const RequestHandler> handler);

// What both ways of accepting share.
namespace accepting {

// Refused, reset, aborted: only the pending connection failed.
bool only_this_connection(const boost::system::error_code& ec);
// EMFILE, ENFILE, WSAEMFILE, WSAENOBUFS: the connections held may be what uses them up.
bool out_of_descriptors(const boost::system::error_code& ec);

// Any other failure to accept: waited out.
inline constexpr std::chrono::milliseconds kFailurePause{1000};
// No descriptor, and no connection that may be closed for one (only busy signed ones,
// or the core's launch holds them): they come free soon, and this keeps accepting
// from spinning meanwhile.
inline constexpr std::chrono::milliseconds kNoRoomPause{50};
// The bound on waiting for an evicted connection to close, should its worker stop.
inline constexpr std::chrono::milliseconds kEvictionWait{100};

// On the socket's executor, the worker `executor`: admitted to the registry (or closed
// when every connection is busy in a request) and served. True when its admission
// closed another connection (the cap was reached).
bool serve_accepted(boost::asio::ip::tcp::socket socket, boost::asio::io_context::executor_type executor,
                    std::shared_ptr<const RequestHandler> handler, std::shared_ptr<HubState> hub);

}  // namespace accepting

#if defined(__linux__)
// The Linux loop (linux/worker_accept.cpp).
boost::asio::awaitable<std::error_code> accept_on_workers(boost::asio::ip::tcp::acceptor& acceptor, Runtime& runtime,
                                                          std::shared_ptr<const RequestHandler> handler);
#endif

}  // namespace orvik
