#include "service/http/readable_wait.h"

#include <utility>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace orvik {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

#if ORVIK_HUB_EPOLL_WAIT

namespace {

// The socket's descriptor and its reactor state, which Asio keeps in a protected member.
struct SocketAccess : tcp::socket {
    static auto& implementation(tcp::socket& socket) { return (socket.*(&SocketAccess::impl_)).get_implementation(); }
};

}  // namespace

ReadableWait::Op::Op() : reactor_op(boost::system::error_code(), &Op::perform, &Op::complete) {}

// Asks once while the wait is being started, when the reactor has seen readiness since
// its last read: that readiness the caller's own read has taken, so the wait is queued
// for the next. Asked by the reactor on readiness, the wait is over.
asio::detail::reactor_op::status ReadableWait::Op::perform(asio::detail::reactor_op* base) {
    return static_cast<Op*>(base)->queued ? done : not_done;
}

// `owner` null: the io_context is being destroyed. What the callback may do with this
// object (start it again, or destroy it with its owner) comes after its last use here.
void ReadableWait::Op::complete(void* owner, asio::detail::operation* base, const boost::system::error_code&,
                                std::size_t) {
    Op& op = *static_cast<Op*>(base);
    std::shared_ptr<void> held = std::move(op.owner);
    const boost::system::error_code ec = op.ec_;
    if (owner) op.callback(std::move(held), ec);
}

ReadableWait::ReadableWait(tcp::socket& socket)
    : socket_(socket),
      reactor_(asio::use_service<asio::detail::epoll_reactor>(
          asio::query(socket.get_executor(), asio::execution::context))) {}

void ReadableWait::start(std::shared_ptr<void> owner, Callback callback) {
    op_.ec_ = boost::system::error_code();
    op_.bytes_transferred_ = 0;
    op_.owner = std::move(owner);
    op_.callback = callback;
    op_.queued = false;
    auto& impl = SocketAccess::implementation(socket_);
    // As a speculative read is started: no re-arming of the registration.
    reactor_.start_op(asio::detail::epoll_reactor::read_op, impl.socket_, impl.reactor_data_, &op_, false, true);
    op_.queued = true;
}

#else

ReadableWait::ReadableWait(tcp::socket& socket) : socket_(socket) {}

void ReadableWait::start(std::shared_ptr<void> owner, Callback callback) {
    socket_.async_wait(tcp::socket::wait_read,
                       [owner = std::move(owner), callback](const boost::system::error_code& ec) mutable {
                           callback(std::move(owner), ec);
                       });
}

#endif

}  // namespace orvik
