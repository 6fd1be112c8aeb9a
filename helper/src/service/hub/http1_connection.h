#pragma once
// HTTP/1.1 over Boost.Beast: persistent connections, pipelining, chunked bodies,
// "Expect: 100-continue", HEAD. A request that does not parse is answered 400 (431
// for an oversized header block) and the connection closes.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "service/hub/connection_slot.h"
#include "service/hub/control_api.h"

namespace orvik {

inline constexpr std::size_t kHeaderLimit = 64 * 1024;
// An unread body up to this size is read and dropped after the answer; a larger one
// closes the connection.
inline constexpr std::size_t kDrainLimit = 64 * 1024;

// `buffer` may already hold the first bytes of the connection. A body is read only
// once the body budget has set aside its length (the limit when it has none); the
// connection's phases follow the request for the time limits.
boost::asio::awaitable<void> serve_http1(boost::asio::ip::tcp::socket& socket, boost::beast::flat_buffer& buffer,
                                         const ControlApi& api, SlotLease& lease);

}  // namespace orvik
