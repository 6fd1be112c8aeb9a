#pragma once
// How both protocol layers end a connection they have answered: the sending side first,
// then what the client still sends is read and dropped (up to kBodyLimit bytes), so that
// the last answer is not cut off by a reset caused by unread input; then the socket
// closes. Nothing is in progress any more: a client that neither sends nor closes meets
// the idle limit, whose expiry ends the reading.
#include <boost/asio/awaitable.hpp>

#include "service/http/connection_slot.h"

namespace orvik {

// The socket is in non-blocking mode, on its worker's executor (reads borrow the
// worker's scratch).
template <class Net>
boost::asio::awaitable<void> linger_close(typename Net::Socket& socket, BasicConnectionSlot<Net>& slot);

}  // namespace orvik
