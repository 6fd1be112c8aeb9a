#pragma once
// How both protocol layers send an answer without queueing an operation: what the
// socket takes now is written at once, and the caller sends the rest asynchronously.
#include <cstddef>

#include <boost/asio/error.hpp>

namespace orvik {

// The socket is in non-blocking mode, so a full send buffer gives 0 bytes and no error
// rather than blocking the worker. `ec` is set only on a real failure.
template <class Socket, class ConstBuffers>
std::size_t write_at_once(Socket& socket, const ConstBuffers& buffers, boost::system::error_code& ec) {
    const std::size_t n = socket.write_some(buffers, ec);
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
        ec = {};
        return 0;
    }
    return n;
}

}  // namespace orvik
