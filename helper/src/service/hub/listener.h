#pragma once
// The accept loop: one task per accepted connection, each on a worker of the runtime.
#include <memory>
#include <system_error>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "service/hub/control_api.h"
#include "service/hub/runtime.h"

namespace orvik {

inline constexpr int kListenBacklog = 128;

// Accepts for as long as the acceptor is open. A failure that concerns only the
// pending connection (refused, reset, aborted) is retried at once, any other pauses
// accepting for 1 second. Ends, yielding the error, when an accepted connection's
// local address cannot be read or when the acceptor has been closed.
// Connections go to runtime.next_worker() in turn. At the connection cap, the longest
// idle connection is closed to make room, or, when none is idle, the new one.
boost::asio::awaitable<std::error_code> accept_loop(boost::asio::ip::tcp::acceptor& acceptor, Runtime& runtime,
                                                    std::shared_ptr<const ControlApi> api);

}  // namespace orvik
