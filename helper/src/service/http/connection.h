#pragma once
// One accepted connection: its first bytes choose HTTP/2 (the connection preface)
// or HTTP/1.1.
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "service/http/connection_slot.h"
#include "service/http/request_handler.h"

namespace orvik {

// The socket's executor must be a single-threaded io_context's; `slot` (admitted to
// hub's registry, its timer on that io_context) follows the connection, and its
// watchdog is started here; `handler` answers its requests. `Net` (net.h) is AsioNet or
// MemoryNet.
template <class Net>
boost::asio::awaitable<void> serve_connection(typename Net::Socket socket,
                                              std::shared_ptr<const RequestHandler> handler,
                                              std::shared_ptr<BasicHubState<Net>> hub,
                                              std::shared_ptr<BasicConnectionSlot<Net>> slot);

}  // namespace orvik
