#pragma once
// Serving the control API: the entry the service's bootstrap calls.
//
// Split of work with the bootstrap (run_control_server):
//   bootstrap: load_auth_key(); Runtime::create(); WSAStartup; the listening socket
//     with its exact options (IPv4, non-inheritable, overlapped, no address reuse,
//     exclusive address use, bind 127.0.0.1:45678 retried while the address is in
//     use, listen 128, FIONBIO); wrap it with
//       boost::asio::ip::tcp::acceptor acceptor(runtime->io());
//       acceptor.assign(boost::asio::ip::tcp::v4(), native_socket, ec);
//     (registers it with the runtime's I/O driver); getsockname; error log on failure.
//   this layer: the accept loop and everything after it: TCP_NODELAY on each accepted
//     connection (failure ignored), reading its local address (failure ends the loop
//     with that error), one task per connection on the runtime's workers, HTTP/1.1 and
//     cleartext HTTP/2, the control routes (ControlRoutes, the connections' request
//     handler), the handlers and the blocking pool.
//   Accept failures: connection refused, reset or aborted retry at once; any other
//     failure pauses accepting for 1 second. There is no shutdown signal.
//
// Builds that include Boost.Asio or Beast and link helper_http (under helper_hub) get
// BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION from it: the
// library holds the one copy of their compiled code.
#include <expected>
#include <string>
#include <system_error>

#include <boost/asio/ip/tcp.hpp>

#include "service/hub/accept_loop.h"
#include "service/hub/auth.h"
#include "service/hub/operation_table.h"
#include "service/hub/runtime.h"

namespace orvik {

// Runs the accept loop on `acceptor` (open, bound, listening, owned by runtime.io())
// and blocks the calling thread until the loop ends: only when the local address of
// an accepted connection cannot be read, or when the acceptor has been closed. Yields
// the error that ended it. Requests are authenticated with `auth`.
std::error_code serve_control_api(Runtime& runtime, boost::asio::ip::tcp::acceptor& acceptor, CoreOperations operations,
                                  AuthContext auth = default_auth_context());

}  // namespace orvik
