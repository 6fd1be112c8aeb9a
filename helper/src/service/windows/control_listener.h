#pragma once
// The control server's listener and start-up on Windows: the runtime, the key, the
// listener on 127.0.0.1:45678 with its exact socket options, then serving until the loop
// fails. The mirror of service/linux/control_listener.h.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "service/hub/control_address.h"
#include "service/hub/operation_table.h"
#include "service/hub/runtime.h"

namespace orvik {

// One worker per logical processor.
std::expected<std::unique_ptr<Runtime>, std::string> create_service_runtime();

// An IPv4 stream socket, non-inheritable and overlapped, without address reuse and
// for exclusive use of its address, bound to 127.0.0.1:`port`, listening (backlog
// SOMAXCONN_HINT(4096)), non-blocking, owned by `io`. "Address in use" is retried as
// `retry` says, with a new socket each time. The error's code is the Winsock error.
std::expected<boost::asio::ip::tcp::acceptor, ListenerSetupError> open_control_listener(
    boost::asio::io_context& io, std::uint16_t port = CONTROL_SERVER_PORT, BindRetry retry = {});

// Loads the key, opens the listener and serves. Yields once the serve loop has ended
// (nothing), or the listener could not be set up.
std::expected<void, ListenerSetupError> run_control_server(Runtime& runtime, CoreOperations operations);

}  // namespace orvik
