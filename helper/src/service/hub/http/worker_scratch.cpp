#include "service/hub/http/worker_scratch.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvik {

namespace asio = boost::asio;

WorkerScratch& worker_scratch(const asio::any_io_executor& executor) {
    return asio::use_service<WorkerScratch>(asio::query(executor, asio::execution::context));
}

asio::awaitable<std::expected<std::span<const char>, boost::system::error_code>> read_borrowed(
    asio::ip::tcp::socket& socket, WorkerScratch& scratch) {
    for (;;) {
        boost::system::error_code ec;
        const std::size_t n = socket.read_some(asio::buffer(scratch.read), ec);
        if (!ec) co_return std::span<const char>(scratch.read.data(), n);
        if (ec != asio::error::would_block && ec != asio::error::try_again) co_return std::unexpected(ec);
        auto [wait_ec] =
            co_await socket.async_wait(asio::ip::tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
        if (wait_ec) co_return std::unexpected(wait_ec);
    }
}

}  // namespace orvik
