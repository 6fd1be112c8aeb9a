#pragma once
// In-memory connections and a clock moved by hand: the connection layer served without
// sockets, kernel or waits, so that a fuzzer drives thousands of connections on one
// io_context and passes time as a step of its script. MemorySocket has the part of a
// non-blocking TCP socket's interface the layer uses; its peer is a MemoryClient, which
// writes, reads (or stops reading), ends and resets as it is told. Everything of one
// io_context runs on its one thread; pending operations complete through posted handlers,
// as the reactor's do.
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/socket_base.hpp>

#include "service/http/net.h"

namespace orvik {

class ManualTimer;

// The clock of one io_context's in-memory connections: it stands still until advance().
class ManualTime : public boost::asio::execution_context::service {
public:
    using key_type = ManualTime;
    static inline boost::asio::execution_context::id id;

    explicit ManualTime(boost::asio::execution_context& context) : service(context) {}

    SteadyTime now() const { return now_; }
    // Moves the clock `by` forward, stopping at each timer's expiry on the way to run
    // what is due then (and what that leads to) on `io`, as if the time had passed.
    void advance(std::chrono::steady_clock::duration by, boost::asio::io_context& io);
    // Runs on `io` every handler that is ready, at the current time.
    static void settle(boost::asio::io_context& io);

private:
    friend class ManualTimer;
    void shutdown() override;

    SteadyTime now_{std::chrono::hours(1)};
    std::multimap<SteadyTime, ManualTimer*> waiting_;
};

// A waitable timer on ManualTime, with the part of Asio's timer interface the layer uses.
class ManualTimer {
public:
    using executor_type = boost::asio::any_io_executor;

    explicit ManualTimer(const executor_type& executor);
    ManualTimer(const ManualTimer&) = delete;
    ManualTimer& operator=(const ManualTimer&) = delete;
    ~ManualTimer() { cancel(); }

    executor_type get_executor() const { return executor_; }
    const ManualTime& time() const { return time_; }
    // Both cancel a pending wait, as Asio's do.
    std::size_t expires_at(SteadyTime when);
    std::size_t expires_after(std::chrono::steady_clock::duration after) { return expires_at(time_.now() + after); }
    // The pending wait ends with operation_aborted.
    std::size_t cancel();

    template <class Token>
    auto async_wait(Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this](auto handler) { start(Handler(std::move(handler))); }, token);
    }

private:
    friend class ManualTime;
    using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
    void start(Handler handler);
    void complete(const boost::system::error_code& ec);

    executor_type executor_;
    ManualTime& time_;
    SteadyTime expiry_{};
    std::optional<Handler> handler_;  // not assigned: Boost 1.81's move assignment recurses
    std::optional<std::multimap<SteadyTime, ManualTimer*>::iterator> queued_;
};

// What both ends of one in-memory connection share.
struct MemoryPipe;

// The client's end. Writes are taken whole; what the server sends waits until read,
// up to the window, beyond which the server's writes would block.
class MemoryClient {
public:
    explicit MemoryClient(std::shared_ptr<MemoryPipe> pipe) : pipe_(std::move(pipe)) {}
    // False when the server has closed its end (the bytes are dropped).
    bool write(std::string_view bytes);
    // Takes up to `most` bytes of what the server sent, appended to `into` when given:
    // the number taken.
    std::size_t read(std::size_t most = std::size_t(-1), std::string* into = nullptr);
    std::size_t unread() const;
    // The client's end of stream (a half close), after what it wrote.
    void end();
    // Closed: the server reads what came before, then the end, and its writes fail.
    // With `reset`, what was not yet read is dropped and the server's reads fail at once.
    void close(bool reset);
    // The server has closed its end.
    bool server_closed() const;
    // The server will send nothing more: it has shut its sending side or closed.
    bool server_done() const;

private:
    std::shared_ptr<MemoryPipe> pipe_;
};

// The server's end, as a non-blocking TCP socket.
class MemorySocket {
public:
    using executor_type = boost::asio::any_io_executor;

    MemorySocket(std::shared_ptr<MemoryPipe> pipe);
    MemorySocket(MemorySocket&& other) noexcept = default;
    MemorySocket& operator=(MemorySocket&& other) noexcept;
    MemorySocket(const MemorySocket&) = delete;
    MemorySocket& operator=(const MemorySocket&) = delete;
    ~MemorySocket();

    // A connection between `executor`'s socket and a client; the client's reads find at
    // most `window` bytes unread before the server's writes block.
    static std::pair<MemorySocket, MemoryClient> connect(const executor_type& executor, std::size_t window);

    executor_type get_executor() const;
    bool is_open() const;
    void non_blocking(bool, boost::system::error_code& ec) { ec = {}; }

    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
        return read_into(first_of<boost::asio::mutable_buffer>(buffers), ec);
    }
    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
        std::size_t total = 0;
        ec = {};
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            const boost::asio::const_buffer b(*it);
            if (b.size() == 0) continue;
            const std::size_t n = write_from(b, ec);
            total += n;
            if (ec == boost::asio::error::would_block && total > 0) ec = {};
            if (ec || n < b.size()) break;
        }
        return total;
    }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, boost::asio::mutable_buffer b) { start_read(b, IoHandler(std::move(handler))); },
            token, first_of<boost::asio::mutable_buffer>(buffers));
    }
    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, boost::asio::const_buffer b) { start_write(b, IoHandler(std::move(handler))); }, token,
            first_of<boost::asio::const_buffer>(buffers));
    }
    template <class Token>
    auto async_wait(boost::asio::socket_base::wait_type what, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this, what](auto handler) { start_wait(what, WaitHandler(std::move(handler))); }, token);
    }

    void shutdown(boost::asio::socket_base::shutdown_type what, boost::system::error_code& ec);
    // Pending operations end with operation_aborted.
    void cancel(boost::system::error_code& ec);
    void close(boost::system::error_code& ec);

    using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
    using WaitHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

private:
    template <class Buffer, class Buffers>
    static Buffer first_of(const Buffers& buffers) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it)
            if (Buffer(*it).size() > 0) return Buffer(*it);
        return Buffer();
    }
    std::size_t read_into(boost::asio::mutable_buffer b, boost::system::error_code& ec);
    std::size_t write_from(boost::asio::const_buffer b, boost::system::error_code& ec);
    void start_read(boost::asio::mutable_buffer b, IoHandler handler);
    void start_write(boost::asio::const_buffer b, IoHandler handler);
    void start_wait(boost::asio::socket_base::wait_type what, WaitHandler handler);

    std::shared_ptr<MemoryPipe> pipe_;
};

// ReadableWait's interface over a MemorySocket: the plain wait for readability.
class MemoryReadableWait {
public:
    using Callback = void (*)(std::shared_ptr<void> owner, const boost::system::error_code& ec);
    explicit MemoryReadableWait(MemorySocket& socket) : socket_(socket) {}
    void start(std::shared_ptr<void> owner, Callback callback);

private:
    MemorySocket& socket_;
};

struct MemoryNet {
    using Socket = MemorySocket;
    using Timer = ManualTimer;
    using RequestTimer = ManualTimer;
    using ReadableWait = MemoryReadableWait;
    static SteadyTime now(const ManualTimer& timer) { return timer.time().now(); }
};

}  // namespace orvik
