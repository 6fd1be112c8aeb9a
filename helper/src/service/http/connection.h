#pragma once
// One accepted connection: its first bytes choose HTTP/2 (the connection preface)
// or HTTP/1.1.
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "service/http/connection_slot.h"
#include "service/http/request_handler.h"

namespace orvik {

// Starts serving the connection, on its executor, which must be a single-threaded
// io_context's; `slot` (admitted to hub's registry, made on that io_context) follows
// the connection, and joins the worker's watchdog here; `handler` answers its
// requests. The socket is in non-blocking mode (accepted so, or set by the caller).
// `Net` (net.h) is AsioNet or MemoryNet.
template <class Net>
void open_connection(typename Net::Socket socket, std::shared_ptr<const RequestHandler> handler,
                     std::shared_ptr<BasicHubState<Net>> hub, std::shared_ptr<BasicConnectionSlot<Net>> slot);

// The same for a socket in any mode (it is made non-blocking), for callers that spawn
// it as a task: the task ends at once, the connection goes on without it.
template <class Net>
boost::asio::awaitable<void> serve_connection(typename Net::Socket socket,
                                              std::shared_ptr<const RequestHandler> handler,
                                              std::shared_ptr<BasicHubState<Net>> hub,
                                              std::shared_ptr<BasicConnectionSlot<Net>> slot);

}  // namespace orvik
