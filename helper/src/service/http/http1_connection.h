#pragma once
// HTTP/1.1 over Boost.Beast: persistent connections, pipelining, chunked bodies,
// "Expect: 100-continue", HEAD. A request that does not parse is answered 400 (431
// for an oversized header block) and the connection closes.
#include <memory>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "service/http/connection_slot.h"
#include "service/http/request_handler.h"
#include "service/http/worker_scratch.h"

namespace orvik {

// An unread body up to this size is read and dropped after the answer; a larger one
// closes the connection.
inline constexpr std::size_t kDrainLimit = 64 * 1024;

// Takes the connection over and returns; it goes on in handlers on the socket's
// executor, which must be a single-threaded io_context's (the worker's scratch is
// shared by its connections). `received`: its first bytes, used or copied before this
// returns. The socket is in non-blocking mode. Between requests the connection holds
// no buffer and no coroutine; answers are written at once when the socket takes them.
// A body is read only once the body budget has set aside its length (the limit when it
// has none); the connection's phases follow the request for the time limits.
template <class Net>
void serve_http1(typename Net::Socket socket, std::span<const char> received,
                 std::shared_ptr<const RequestHandler> handler, BasicSlotLease<Net> lease);

}  // namespace orvik
