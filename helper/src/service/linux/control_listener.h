#pragma once
// The control server's listener on Linux: 127.0.0.1:45678, close-on-exec, with the bind
// retried while the port is in use. The mirror of service/windows/control_listener.h.
#include <cstdint>
#include <expected>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "service/hub/control_address.h"

namespace orvik {

// An IPv4 stream socket, close-on-exec and non-blocking, with SO_REUSEADDR (on Linux it
// only lets the bind pass over connections of the last run in TIME-WAIT; it never lets a
// second listener take the port), bound to 127.0.0.1:`port`, listening (backlog
// SOMAXCONN, which the kernel caps at net.core.somaxconn), owned by `io`. "Address in
// use" is retried as `retry` says. The error's message is "error binding to
// 127.0.0.1:PORT: " and the errno text, its code the errno.
std::expected<boost::asio::ip::tcp::acceptor, ListenerSetupError> open_control_listener(
    boost::asio::io_context& io, std::uint16_t port = CONTROL_SERVER_PORT, BindRetry retry = {});

}  // namespace orvik
