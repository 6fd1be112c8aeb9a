#pragma once
// A connection's wait for readability once it has read its socket dry, kept with the
// connection so that waiting allocates nothing.
//
// With Asio's epoll reactor, async_wait re-arms the socket's edge-triggered
// registration (epoll_ctl MOD) every time, to catch readiness that came while nothing
// waited: one system call more per request on a kept-alive connection. A caller that has
// just read the socket until it was empty has taken all such readiness itself, and data
// that comes later raises a new edge; so this wait is queued the way a read is, without
// that call. Elsewhere (the Windows completion port, other reactors or Asio releases)
// it is the plain async_wait.
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/version.hpp>

// The reactor's interface used here is that of Boost 1.81 (Debian's): other releases
// take the portable path until checked.
#if defined(BOOST_ASIO_HAS_EPOLL) && !defined(BOOST_ASIO_HAS_IOCP) && !defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT) && \
    BOOST_VERSION / 100 == 1081
#define ORVIK_HUB_EPOLL_WAIT 1
#include <boost/asio/detail/epoll_reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#endif

namespace orvik {

class ReadableWait {
public:
    using Callback = void (*)(std::shared_ptr<void> owner, const boost::system::error_code& ec);

    // For the life of `socket`, whose io_context one thread runs.
    explicit ReadableWait(boost::asio::ip::tcp::socket& socket);
    ReadableWait(const ReadableWait&) = delete;
    ReadableWait& operator=(const ReadableWait&) = delete;

    // Calls `callback(owner, ec)` on the socket's executor once the socket is readable,
    // at the peer's end of stream or error too, or with an error once the socket is
    // cancelled (operation_aborted) or closed. Holds `owner` till then; an io_context destroyed
    // first lets `owner` go without the call. One wait at a time. The caller has read
    // the socket in this same handler until a read would block (a short read is not
    // enough: an end of stream that came with the last bytes raises no new readiness).
    void start(std::shared_ptr<void> owner, Callback callback);

private:
    boost::asio::ip::tcp::socket& socket_;
#if ORVIK_HUB_EPOLL_WAIT
    struct Op : boost::asio::detail::reactor_op {
        Op();
        static status perform(boost::asio::detail::reactor_op* base);
        static void complete(void* owner, boost::asio::detail::operation* base, const boost::system::error_code&,
                             std::size_t);
        std::shared_ptr<void> owner;
        Callback callback = nullptr;
        bool queued = false;  // false while being started: readiness seen before is not this wait's
    };
    boost::asio::detail::epoll_reactor& reactor_;
    Op op_;
#endif
};

}  // namespace orvik
