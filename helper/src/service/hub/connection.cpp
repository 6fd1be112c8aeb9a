#include "service/hub/connection.h"

#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "service/hub/http1_connection.h"
#include "service/hub/http2_connection.h"

namespace orvik {

namespace {

namespace asio = boost::asio;

std::string_view buffered(const boost::beast::flat_buffer& buffer) {
    const auto data = buffer.cdata();
    return {static_cast<const char*>(data.data()), data.size()};
}

// Reads until the bytes either differ from the preface or hold all of it.
asio::awaitable<bool> opens_with_preface(asio::ip::tcp::socket& socket, boost::beast::flat_buffer& buffer) {
    for (;;) {
        const std::string_view got = buffered(buffer);
        const std::size_t n = std::min(got.size(), kHttp2Preface.size());
        if (got.substr(0, n) != kHttp2Preface.substr(0, n)) co_return false;
        if (n == kHttp2Preface.size()) co_return true;
        auto [ec, read] = co_await socket.async_read_some(buffer.prepare(16 * 1024),
                                                          asio::as_tuple(asio::use_awaitable));
        if (ec) co_return false;  // the HTTP/1.1 side sees the same end and stops
        buffer.commit(read);
    }
}

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::shared_ptr<const ControlApi> api) {
    boost::beast::flat_buffer buffer;
    if (co_await opens_with_preface(socket, buffer)) {
        co_await serve_http2(std::move(socket), buffered(buffer), *api);
    } else {
        co_await serve_http1(socket, buffer, *api);
    }
}

}  // namespace orvik
