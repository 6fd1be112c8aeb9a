#pragma once
// What the connections of one worker borrow in turn: the buffer a read lands in and the
// store a request head is parsed into. One thread runs a worker, and a borrower uses
// the contents only until it next suspends, so that an idle connection holds no
// buffer of its own; whatever must outlive a suspension is copied out first.
#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <system_error>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/output_log.h"
#include "service/http/head_fields.h"

namespace orvik {

class WorkerScratch : public boost::asio::execution_context::service {
public:
    using key_type = WorkerScratch;
    static inline boost::asio::execution_context::id id;

    explicit WorkerScratch(boost::asio::execution_context& context) : service(context) {}

    std::array<char, 16 * 1024> read;
    HeadFields head;
    std::string answer_head;
    LogCopy log;  // what "logs" answers, this worker's own

private:
    void shutdown() override {}
};

// The scratch of the worker whose executor this is (made on first use).
WorkerScratch& worker_scratch(const boost::asio::any_io_executor& executor);

// Waits until the socket is readable, holding no buffer meanwhile, and reads what has
// arrived into `scratch.read`: the bytes, valid until the caller next suspends, or the
// error (end of stream included). The socket must be in non-blocking mode. Reads before
// waiting: readiness that came while the connection was busy elsewhere is not reported
// again.
template <class Socket>
boost::asio::awaitable<std::expected<std::span<const char>, boost::system::error_code>> read_borrowed(
    Socket& socket, WorkerScratch& scratch) {
    namespace asio = boost::asio;
    for (;;) {
        boost::system::error_code ec;
        const std::size_t n = socket.read_some(asio::buffer(scratch.read), ec);
        if (!ec) co_return std::span<const char>(scratch.read.data(), n);
        if (ec != asio::error::would_block && ec != asio::error::try_again) co_return std::unexpected(ec);
        auto [wait_ec] = co_await socket.async_wait(asio::socket_base::wait_read, asio::as_tuple(asio::use_awaitable));
        if (wait_ec) co_return std::unexpected(wait_ec);
    }
}

}  // namespace orvik
