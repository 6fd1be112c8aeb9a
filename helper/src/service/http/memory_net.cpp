/*
 * Simulates connections and timers in memory. A MemoryPipe, shared by a MemorySocket and its
 * MemoryClient, holds the bytes of both directions and at most one pending server operation of
 * each kind. Client actions and newly started operations lead to pump(), which completes what has
 * become possible. Timers wait in ManualTime's ordered map until advance() moves the clock past
 * their expiry. Completions are posted to the executor, not called in place, so they run only once
 * the io_context is polled.
 */
#include "service/http/memory_net.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

namespace orvik {

namespace asio = boost::asio;
using boost::system::error_code;

// A poll that runs out of work leaves the io_context stopped; without restart() the next poll
// would return at once and run nothing.
void ManualTime::settle(asio::io_context& io) {
    io.restart();
    io.poll();
}

// The first settle lets ready handlers start their timers before the earliest expiry is looked up.
// With the clock at 0, timers due at 3 and 5 and a step of 4, the clock stops at 3 and runs that
// handler; a timer it starts for 1 more is due at 4 and still runs in this call, while the one for
// 5 stays queued.
void ManualTime::advance(std::chrono::steady_clock::duration by, asio::io_context& io) {
    const SteadyTime target = now_ + by;
    settle(io);
    while (!waiting_.empty() && waiting_.begin()->first <= target) {
        now_ = std::max(now_, waiting_.begin()->first);
        while (!waiting_.empty() && waiting_.begin()->first <= now_) {
            ManualTimer* timer = waiting_.begin()->second;
            // Erased and forgotten before completion, so that a later cancel() does not erase a
            // stale iterator. complete() only posts, so timers due together all leave the map
            // before a handler runs.
            waiting_.erase(waiting_.begin());
            timer->queued_.reset();
            timer->complete(error_code());
        }
        settle(io);
    }
    now_ = target;
    settle(io);
}

// The io_context goes: pending waits are dropped unrun, as Asio's are.
void ManualTime::shutdown() {
    std::vector<ManualTimer::Handler> dropped;
    for (auto& [when, timer] : waiting_) {
        // With queued_ and handler_ both empty, the cancel() in a timer's destructor touches
        // neither the map nor the executor when the dropped handlers are destroyed.
        timer->queued_.reset();
        if (timer->handler_) dropped.push_back(std::move(*timer->handler_));
        timer->handler_.reset();
    }
    waiting_.clear();
    // Destroyed after the bookkeeping: a handler may own the timer it waited on.
    dropped.clear();
}

// use_service creates the ManualTime on first use and then returns the same one, so timers of one
// io_context share a clock.
ManualTimer::ManualTimer(const executor_type& executor)
    : executor_(executor), time_(asio::use_service<ManualTime>(asio::query(executor, asio::execution::context))) {}

std::size_t ManualTimer::expires_at(SteadyTime when) {
    const std::size_t cancelled = cancel();
    expiry_ = when;
    return cancelled;
}

std::size_t ManualTimer::cancel() {
    if (queued_) {
        time_.waiting_.erase(*queued_);
        queued_.reset();
    }
    // An expired timer has already handed its handler to the executor: cancelling then returns 0
    // and the handler still runs with success.
    if (!handler_) return 0;
    complete(asio::error::operation_aborted);
    return 1;
}

void ManualTimer::start(Handler handler) {
    cancel();
    handler_.emplace(std::move(handler));
    // A time already reached completes without waiting for advance(). This includes a timer whose
    // expiry was never set, since the clock starts at one hour and expiry_ at zero.
    if (expiry_ <= time_.now()) {
        complete(error_code());
        return;
    }
    queued_ = time_.waiting_.emplace(expiry_, this);
}

// handler_ is emptied before posting, so a wait completes once. The posted function holds no
// reference to the timer, which may be destroyed before it runs.
void ManualTimer::complete(const error_code& ec) {
    if (!handler_) return;
    Handler handler(std::move(*handler_));
    handler_.reset();
    asio::post(executor_, [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
}

struct MemoryPipe {
    // A window of 0 is raised to 1, since otherwise an open connection could never become
    // writable.
    MemoryPipe(asio::any_io_executor e, std::size_t w) : executor(std::move(e)), window(std::max<std::size_t>(w, 1)) {}

    asio::any_io_executor executor;
    const std::size_t window;
    std::string to_server;
    std::size_t taken = 0;  // of to_server, by the server
    std::string to_client;
    bool client_ended = false, client_closed = false, client_reset = false;
    bool server_ended = false, server_closed = false;
    // The server's pending operations, one of each kind. Handlers are moved only by
    // construction: Boost 1.81's move assignment of any_completion_handler recurses.
    struct Read {
        asio::mutable_buffer into;
        MemorySocket::IoHandler handler;
    };
    struct Write {
        asio::const_buffer from;
        MemorySocket::IoHandler handler;
    };
    std::optional<Read> read;
    std::optional<Write> write;
    std::optional<MemorySocket::WaitHandler> read_wait, write_wait;

    std::size_t unread() const { return to_server.size() - taken; }
    bool readable() const { return unread() > 0 || client_ended || client_closed || server_closed; }
    // The ended and closed states count as writable so that a waiting writer wakes and learns of
    // the error from its write.
    bool writable() const { return to_client.size() < window || client_closed || server_ended || server_closed; }

    // The order of the checks matters: a closed socket or a reset wins over buffered bytes, but
    // the client's end is reported only after those bytes are read. An empty buffer gives 0
    // without an error.
    std::size_t read_into(asio::mutable_buffer b, error_code& ec) {
        ec = {};
        if (server_closed) {
            ec = asio::error::bad_descriptor;
            return 0;
        }
        if (client_reset) {
            ec = asio::error::connection_reset;
            return 0;
        }
        if (b.size() == 0) return 0;
        if (unread() > 0) {
            const std::size_t n = std::min(b.size(), unread());
            std::memcpy(b.data(), to_server.data() + taken, n);
            taken += n;
            if (taken == to_server.size()) {
                to_server.clear();
                taken = 0;
            }
            return n;
        }
        if (client_ended || client_closed) {
            ec = asio::error::eof;
        } else {
            ec = asio::error::would_block;
        }
        return 0;
    }

    std::size_t write_from(asio::const_buffer b, error_code& ec) {
        ec = {};
        if (server_closed) {
            ec = asio::error::bad_descriptor;
            return 0;
        }
        if (server_ended) {
            ec = asio::error::broken_pipe;
            return 0;
        }
        if (client_closed) {
            ec = asio::error::connection_reset;
            return 0;
        }
        // A write may be partial: with a window of 10 and 7 bytes unread, an offer of 5 has room
        // for 3, and 3 is returned.
        const std::size_t room = window > to_client.size() ? window - to_client.size() : 0;
        if (b.size() == 0) return 0;
        if (room == 0) {
            ec = asio::error::would_block;
            return 0;
        }
        const std::size_t n = std::min(room, b.size());
        to_client.append(static_cast<const char*>(b.data()), n);
        return n;
    }

    void post_io(MemorySocket::IoHandler handler, error_code ec, std::size_t n) {
        asio::post(executor, [handler = std::move(handler), ec, n]() mutable { std::move(handler)(ec, n); });
    }
    void post_wait(std::optional<MemorySocket::WaitHandler>& waiting, error_code ec) {
        MemorySocket::WaitHandler handler(std::move(*waiting));
        waiting.reset();
        asio::post(executor, [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
    }

    // Completes what can complete now.
    void pump() {
        if (read && (readable() || client_reset || read->into.size() == 0)) {
            error_code ec;
            const std::size_t n = read_into(read->into, ec);
            Read done = std::move(*read);
            read.reset();
            post_io(std::move(done.handler), ec, n);
        }
        if (write && writable()) {
            error_code ec;
            const std::size_t n = write_from(write->from, ec);
            Write done = std::move(*write);
            write.reset();
            post_io(std::move(done.handler), ec, n);
        }
        // Waits are checked after the read and write above, so a read that takes the last byte of
        // an open connection leaves the read wait pending.
        if (read_wait && (readable() || client_reset)) post_wait(read_wait, {});
        if (write_wait && writable()) post_wait(write_wait, {});
    }

    void abort() {
        const error_code aborted = asio::error::operation_aborted;
        if (read) {
            Read done = std::move(*read);
            read.reset();
            post_io(std::move(done.handler), aborted, 0);
        }
        if (write) {
            Write done = std::move(*write);
            write.reset();
            post_io(std::move(done.handler), aborted, 0);
        }
        if (read_wait) post_wait(read_wait, aborted);
        if (write_wait) post_wait(write_wait, aborted);
    }
};

bool MemoryClient::write(std::string_view bytes) {
    MemoryPipe& p = *pipe_;
    // Also false after the client's own end() or close(). A server that only shut its sending side
    // still receives, so its draining reads get these bytes.
    if (p.server_closed || p.client_closed || p.client_ended) return false;
    p.to_server.append(bytes);
    p.pump();
    return true;
}

std::size_t MemoryClient::read(std::size_t most, std::string* into) {
    MemoryPipe& p = *pipe_;
    const std::size_t n = std::min(most, p.to_client.size());
    if (into) into->append(p.to_client, 0, n);
    p.to_client.erase(0, n);
    if (n > 0) p.pump();
    return n;
}

std::size_t MemoryClient::unread() const { return pipe_->to_client.size(); }

void MemoryClient::end() {
    pipe_->client_ended = true;
    pipe_->pump();
}

void MemoryClient::close(bool reset) {
    MemoryPipe& p = *pipe_;
    // The first close decides: asking for a reset after a plain close changes nothing.
    if (p.client_closed) return;
    p.client_closed = true;
    if (reset) {
        p.client_reset = true;
        p.to_server.clear();
        p.taken = 0;
    }
    p.to_client.clear();
    p.pump();
}

bool MemoryClient::server_closed() const { return pipe_->server_closed; }
bool MemoryClient::server_done() const { return pipe_->server_closed || pipe_->server_ended; }

MemorySocket::MemorySocket(std::shared_ptr<MemoryPipe> pipe) : pipe_(std::move(pipe)) {}

MemorySocket& MemorySocket::operator=(MemorySocket&& other) noexcept {
    if (this != &other) {
        error_code ignored;
        // The connection being replaced is closed first, which aborts its pending operations. A
        // moved-from socket has no pipe, hence the test.
        if (pipe_) close(ignored);
        pipe_ = std::move(other.pipe_);
    }
    return *this;
}

MemorySocket::~MemorySocket() {
    error_code ignored;
    if (pipe_) close(ignored);
}

std::pair<MemorySocket, MemoryClient> MemorySocket::connect(const executor_type& executor, std::size_t window) {
    auto pipe = std::make_shared<MemoryPipe>(executor, window);
    return {MemorySocket(pipe), MemoryClient(pipe)};
}

MemorySocket::executor_type MemorySocket::get_executor() const { return pipe_->executor; }

bool MemorySocket::is_open() const { return pipe_ && !pipe_->server_closed; }

std::size_t MemorySocket::read_into(asio::mutable_buffer b, error_code& ec) { return pipe_->read_into(b, ec); }

std::size_t MemorySocket::write_from(asio::const_buffer b, error_code& ec) { return pipe_->write_from(b, ec); }

void MemorySocket::start_read(asio::mutable_buffer b, IoHandler handler) {
    MemoryPipe& p = *pipe_;
    // The pipe holds one read at a time: a newer one takes the place of the older, which ends with
    // operation_aborted.
    if (p.read) {
        p.post_io(std::move(p.read->handler), asio::error::operation_aborted, 0);
        p.read.reset();
    }
    p.read.emplace(MemoryPipe::Read{b, std::move(handler)});
    p.pump();
}

void MemorySocket::start_write(asio::const_buffer b, IoHandler handler) {
    MemoryPipe& p = *pipe_;
    if (p.write) {
        p.post_io(std::move(p.write->handler), asio::error::operation_aborted, 0);
        p.write.reset();
    }
    p.write.emplace(MemoryPipe::Write{b, std::move(handler)});
    p.pump();
}

void MemorySocket::start_wait(asio::socket_base::wait_type what, WaitHandler handler) {
    MemoryPipe& p = *pipe_;
    std::optional<WaitHandler>& slot = what == asio::socket_base::wait_write ? p.write_wait : p.read_wait;
    if (slot) p.post_wait(slot, asio::error::operation_aborted);
    slot.emplace(std::move(handler));
    // Tested before pump(), which would report success, because both readable() and writable() are
    // true for a closed server end.
    if (p.server_closed) {
        p.post_wait(slot, asio::error::bad_descriptor);
        return;
    }
    p.pump();
}

void MemorySocket::shutdown(asio::socket_base::shutdown_type what, error_code& ec) {
    ec = {};
    if (!is_open()) {
        ec = asio::error::bad_descriptor;
        return;
    }
    // Shutting only the receiving side leaves the pipe unchanged. Once sending is shut, pump()
    // completes a pending write with broken_pipe.
    if (what != asio::socket_base::shutdown_receive) pipe_->server_ended = true;
    pipe_->pump();
}

void MemorySocket::cancel(error_code& ec) {
    ec = {};
    pipe_->abort();
}

void MemorySocket::close(error_code& ec) {
    ec = {};
    MemoryPipe& p = *pipe_;
    // to_client is kept, so the client can still read what was sent before the close. Pending
    // operations go through abort() rather than pump(), so they end with operation_aborted instead
    // of bad_descriptor.
    if (p.server_closed) return;
    p.server_closed = true;
    p.to_server.clear();
    p.taken = 0;
    p.abort();
}

// The handler holds the owner until the wait ends, then passes it to the callback, which also runs
// with an error when the wait is aborted.
void MemoryReadableWait::start(std::shared_ptr<void> owner, Callback callback) {
    socket_.async_wait(
        asio::socket_base::wait_read,
        [owner = std::move(owner), callback](const error_code& ec) mutable { callback(std::move(owner), ec); });
}

}  // namespace orvik
