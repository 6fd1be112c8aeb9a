// Each worker accepts the connections it serves: no hand-over between threads, and per
// connection only accept4 and the socket's registration with the worker's reactor.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/hub/accept_loop.h"
#include "service/http/readable_wait.h"

namespace orvik {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace accepting;

// A socket accepted with SOCK_NONBLOCK, given to Asio without the ioctl its own
// non_blocking(true) would make: its state is told so; and that the descriptor is no
// copy (assign() must assume one), so that closing it needs no epoll_ctl to take it off
// the reactor. Boost 1.81's reactive socket state, as ReadableWait uses it; with other
// releases, until checked, the portable call (one ioctl more, and the epoll_ctl at close).
struct SocketState : tcp::socket {
    static void mark_accepted(tcp::socket& socket) {
#if defined(ORVIK_HUB_EPOLL_WAIT)
        auto& state = (socket.*(&SocketState::impl_)).get_implementation().state_;
        state = static_cast<asio::detail::socket_ops::state_type>((state | asio::detail::socket_ops::non_blocking) &
                                                                  ~asio::detail::socket_ops::possible_dup);
#else
        boost::system::error_code ignored;  // the descriptor is non-blocking already
        socket.non_blocking(true, ignored);
#endif
    }
};

// Connections taken per readiness before the worker's other handlers get their turn.
constexpr int kAcceptBatch = 32;
// At the cap each connection accepted closes another, whose client, if busy, connects
// again at once: a storm of new connections that the server would spend itself on.
// Past this many such closes in a window, a worker stops accepting till the window
// ends (as nginx does when its connections run out); the rest wait in the backlog, the
// connections kept (the app's signed ones first of all) go on being served.
constexpr int kEvictionsPerWindow = 4;
constexpr std::chrono::milliseconds kEvictionWindow{10};

// One worker's listening socket, held as a plain socket so that its readiness is waited
// for as a read is (ReadableWait: no re-arming of the registration per wait).
struct WorkerAcceptor {
    WorkerAcceptor(asio::io_context& io, tcp protocol, std::shared_ptr<const RequestHandler> handler,
                   std::shared_ptr<HubState> hub)
        : io(io),
          listening(io),
          readable(listening),
          pause(io),
          protocol(protocol),
          handler(std::move(handler)),
          hub(std::move(hub)) {}
    asio::io_context& io;
    tcp::socket listening;
    ReadableWait readable;
    asio::steady_timer pause;
    tcp protocol;
    std::shared_ptr<const RequestHandler> handler;
    std::shared_ptr<HubState> hub;
    bool stopped = false;
    std::chrono::steady_clock::time_point window_end{};
    int evictions = 0;  // in the window ending then
};

void accept_ready(std::shared_ptr<WorkerAcceptor> self);

void wait_ready(std::shared_ptr<WorkerAcceptor> self) {
    auto& wait = self->readable;
    wait.start(std::move(self), [](std::shared_ptr<void> owner, const boost::system::error_code& ec) {
        auto acceptor = std::static_pointer_cast<WorkerAcceptor>(std::move(owner));
        if (!ec && !acceptor->stopped) accept_ready(std::move(acceptor));
    });
}

// Accepting starts again after the pause (or once an evicted connection has let go of
// its descriptor, which cancels it), without waiting for new readiness: what is queued
// is still there.
void pause_then_accept(std::shared_ptr<WorkerAcceptor> self, std::chrono::milliseconds pause) {
    auto& timer = self->pause;
    timer.expires_after(pause);
    timer.async_wait([self = std::move(self)](const boost::system::error_code&) mutable {
        if (!self->stopped) accept_ready(std::move(self));
    });
}

// Closes one connection as the cap would (see make_room in accept_loop.cpp).
void make_room(std::shared_ptr<WorkerAcceptor> self) {
    auto resume = [weak = std::weak_ptr<WorkerAcceptor>(self), executor = self->io.get_executor()] {
        asio::post(executor, [weak] {
            if (auto acceptor = weak.lock()) acceptor->pause.cancel();
        });
    };
    const bool evicted = self->hub->connections.evict_one(std::move(resume));
    pause_then_accept(std::move(self), evicted ? kEvictionWait : kNoRoomPause);
}

// True when the cap's closes have used up the window.
bool serve(WorkerAcceptor& acceptor, int descriptor) {
    tcp::socket socket(acceptor.io);
    boost::system::error_code ec;
    socket.assign(acceptor.protocol, descriptor, ec);  // registers it with this worker's reactor
    if (ec) {
        ::close(descriptor);
        return false;
    }
    SocketState::mark_accepted(socket);
    if (!serve_accepted(std::move(socket), acceptor.io.get_executor(), acceptor.handler, acceptor.hub)) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= acceptor.window_end) {
        acceptor.window_end = now + kEvictionWindow;
        acceptor.evictions = 0;
    }
    return ++acceptor.evictions >= kEvictionsPerWindow;
}

void accept_ready(std::shared_ptr<WorkerAcceptor> self) {
    for (int i = 0; i < kAcceptBatch; ++i) {
        const int descriptor =
            ::accept4(self->listening.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            if (serve(*self, descriptor)) {
                const auto rest =
                    std::chrono::ceil<std::chrono::milliseconds>(self->window_end - std::chrono::steady_clock::now());
                pause_then_accept(std::move(self), std::max(rest, std::chrono::milliseconds(1)));
                return;
            }
            continue;
        }
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            wait_ready(std::move(self));
            return;
        }
        const boost::system::error_code ec(error, boost::system::system_category());
        // Linux passes the new connection's pending network errors on as accept's.
        if (error == EINTR || error == EPROTO || error == ENETDOWN || error == ENOPROTOOPT || error == EHOSTDOWN ||
            error == ENONET || error == EHOSTUNREACH || error == ENETUNREACH || only_this_connection(ec))
            continue;
        if (error == EBADF || error == EINVAL) return;  // closed: accepting ends
        if (out_of_descriptors(ec)) {
            make_room(std::move(self));
        } else {
            pause_then_accept(std::move(self), kFailurePause);
        }
        return;
    }
    asio::io_context& io = self->io;
    asio::post(io, [self = std::move(self)]() mutable {
        if (!self->stopped) accept_ready(std::move(self));
    });
}

bool in_reuse_port_group(int descriptor) {
    int on = 0;
    socklen_t size = sizeof on;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_REUSEPORT, &on, &size) == 0 && on != 0;
}

// A new listening socket in the group of `descriptor`, on the same address, or -1.
int join_reuse_port_group(int descriptor) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
    const int joined = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (joined < 0) return -1;
    const int on = 1;
    if (::setsockopt(joined, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::setsockopt(joined, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
        ::setsockopt(joined, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
        ::bind(joined, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(joined, SOMAXCONN) != 0) {
        ::close(joined);
        return -1;
    }
    return joined;
}

}  // namespace

asio::awaitable<std::error_code> accept_on_workers(tcp::acceptor& acceptor, Runtime& runtime,
                                                   std::shared_ptr<const RequestHandler> handler) {
    boost::system::error_code ec;
    const tcp protocol = acceptor.local_endpoint(ec).protocol();
    if (ec) co_return std::error_code(ec);
    // Accepted sockets inherit it: no setsockopt per connection.
    acceptor.set_option(tcp::no_delay(true), ec);
    if (ec) co_return std::error_code(ec);
    const int original = acceptor.release(ec);  // off this thread's reactor: the workers wait for it
    if (ec) co_return std::error_code(ec);
    // Its copies share the flag: accept4 must find the queue empty rather than wait.
    if (const int flags = ::fcntl(original, F_GETFL); flags < 0 || ::fcntl(original, F_SETFL, flags | O_NONBLOCK) < 0) {
        const std::error_code failed(errno, std::system_category());
        ::close(original);
        co_return failed;
    }
    const bool group = in_reuse_port_group(original);
    std::vector<std::shared_ptr<WorkerAcceptor>> acceptors;
    for (unsigned i = 0; i < runtime.worker_count(); ++i) {
        int descriptor = i == 0 ? original : (group ? join_reuse_port_group(original) : -1);
        if (descriptor < 0) descriptor = ::fcntl(original, F_DUPFD_CLOEXEC, 0);
        if (descriptor < 0) {
            if (i == 0) co_return std::error_code(errno, std::system_category());
            break;  // fewer workers accept
        }
        auto worker = std::make_shared<WorkerAcceptor>(runtime.worker(i), protocol, handler, runtime.hub());
        worker->listening.assign(protocol, descriptor, ec);
        if (ec) {
            ::close(descriptor);
            if (i == 0) co_return std::error_code(ec);
            break;
        }
        acceptors.push_back(worker);
        asio::post(worker->io, [worker] { accept_ready(worker); });
    }

    // Till stopped; then each worker closes its socket, and the loop ends once all have
    // (or after a bound, should a worker have stopped first).
    struct Closing {
        explicit Closing(asio::io_context& io) : signal(io, asio::steady_timer::time_point::max()) {}
        asio::steady_timer signal;
        std::size_t open = 0;
    };
    auto closing = std::make_shared<Closing>(runtime.io());
    runtime.on_stop_accepting([closing] { closing->signal.cancel(); });
    co_await closing->signal.async_wait(asio::as_tuple(asio::use_awaitable));
    runtime.on_stop_accepting(nullptr);
    closing->open = acceptors.size();
    closing->signal.expires_after(std::chrono::seconds(2));
    for (auto& worker : acceptors) {
        asio::post(worker->io, [worker, closing, executor = runtime.io().get_executor()] {
            worker->stopped = true;
            boost::system::error_code ignored;
            worker->listening.close(ignored);
            worker->pause.cancel();
            asio::post(executor, [closing] {
                if (--closing->open == 0) closing->signal.cancel();
            });
        });
    }
    acceptors.clear();
    co_await closing->signal.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return std::make_error_code(std::errc::operation_canceled);
}

}  // namespace orvik
