#include "service/hub/http1_connection.h"

#include <array>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "service/hub/routes.h"
#include "service/hub/wire_response.h"

namespace orvik {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Parser = http::request_parser<http::string_body>;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// What the body reader needs, and what it learnt for the connection's next step.
struct Exchange {
    tcp::socket& socket;
    boost::beast::flat_buffer& buffer;
    Parser& parser;
    bool expects_continue = false;
    bool continue_sent = false;
    bool body_failed = false;
};

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

asio::awaitable<BodyResult> read_http1_body(Exchange& ex) {
    if (ex.parser.is_done()) co_return std::move(ex.parser.get().body());
    const auto length = ex.parser.content_length();
    if (length && *length > kBodyLimit) {
        ex.body_failed = true;
        co_return std::unexpected(std::string(kBodyTooLarge));
    }
    if (ex.expects_continue) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [ec, n] = co_await asio::async_write(ex.socket, asio::buffer(kContinue), kNoThrow);
        ex.continue_sent = true;
        if (ec) {
            ex.body_failed = true;
            co_return std::unexpected(ec.message());
        }
    }
    ex.parser.body_limit(kBodyLimit);
    auto [ec, n] = co_await http::async_read(ex.socket, ex.buffer, ex.parser, kNoThrow);
    if (ec) {
        ex.body_failed = true;
        co_return std::unexpected(ec == http::error::body_limit ? std::string(kBodyTooLarge) : ec.message());
    }
    co_return std::move(ex.parser.get().body());
}

// Fills `head` (kept by the caller until the write ends) and writes head and body with
// one gather write.
auto write_answer(tcp::socket& socket, std::string& head, const Response& response, bool head_only,
                  std::string_view connection) {
    head.clear();
    append_http1_head(head, response, connection);
    const std::string_view body = head_only ? std::string_view{} : std::string_view(response.body);
    const std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(body)};
    return asio::async_write(socket, parts, kNoThrow);
}

// Beast's header-reading loop without its layers of composed operations: parse what
// is buffered, read only when the parser needs more. The errors are Beast's.
asio::awaitable<boost::system::error_code> read_header(tcp::socket& socket, boost::beast::flat_buffer& buffer,
                                                       Parser& parser) {
    boost::system::error_code ec;
    while (!parser.is_header_done()) {
        if (buffer.size() > 0) {
            buffer.consume(parser.put(buffer.data(), ec));
            if (ec != http::error::need_more) {
                if (ec) co_return ec;
                continue;
            }
        }
        const std::size_t size = boost::beast::read_size(buffer, 65536);
        if (size == 0) co_return http::error::buffer_overflow;
        auto [read_ec, n] = co_await socket.async_read_some(buffer.prepare(size), kNoThrow);
        buffer.commit(n);
        if (read_ec == asio::error::eof) {
            if (!parser.got_some()) co_return http::error::end_of_stream;
            parser.put_eof(ec);
            co_return ec ? ec : http::error::partial_message;
        }
        if (read_ec) co_return read_ec;
    }
    co_return boost::system::error_code{};
}

asio::awaitable<void> linger_close(tcp::socket& socket);

// A request that did not parse: a plain answer, then the connection closes.
asio::awaitable<void> refuse_unparsed(tcp::socket& socket, boost::system::error_code ec) {
    if (ec == http::error::partial_message || ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == asio::error::operation_aborted)
        co_return;
    const Response answer = ec == http::error::header_limit
                                ? text_response(431, "Request header fields too large")
                                : text_response(400, "Bad Request");
    std::string head;
    auto [write_ec, n] = co_await write_answer(socket, head, answer, false, "close");
    if (!write_ec) co_await linger_close(socket);
}

// An unread body is read and dropped when it is small; otherwise the connection ends.
asio::awaitable<bool> drain_body(Exchange& ex) {
    ex.parser.body_limit(kDrainLimit);
    auto [ec, n] = co_await http::async_read(ex.socket, ex.buffer, ex.parser, kNoThrow);
    co_return !ec;
}

// Ends the sending side first and reads a little of what the client still sends, so
// that the answer is not cut off by a reset.
asio::awaitable<void> linger_close(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    std::array<char, 4096> sink;
    for (std::size_t total = 0; total < kBodyLimit;) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), kNoThrow);
        if (ec) break;
        total += n;
    }
    socket.close(ignored);
}

bool drainable(const Exchange& ex) {
    if (ex.parser.is_done()) return true;
    if (ex.body_failed || (ex.expects_continue && !ex.continue_sent)) return false;
    const auto length = ex.parser.content_length();
    return !length || *length <= kDrainLimit;
}

}  // namespace

asio::awaitable<void> serve_http1(tcp::socket& socket, boost::beast::flat_buffer& buffer, const ControlApi& api) {
    std::string head_buffer;
    for (;;) {
        Parser parser;
        parser.header_limit(static_cast<std::uint32_t>(kHeaderLimit));
        parser.body_limit(boost::none);  // each route sets its own once the header is in
        const boost::system::error_code ec = co_await read_header(socket, buffer, parser);
        if (ec == http::error::end_of_stream) co_return;
        if (ec) {
            co_await refuse_unparsed(socket, ec);
            co_return;
        }
        const auto& head = parser.get();
        Exchange ex{socket, buffer, parser};
        if (auto expect = head.find(http::field::expect); expect != head.end())
            ex.expects_continue = iequals(expect->value(), "100-continue");

        Request request{
            .method = head.method_string(),
            .target = head.target(),
            .header = [&head](std::string_view name) -> std::optional<std::string_view> {
                auto it = head.find(name);
                if (it == head.end()) return std::nullopt;
                return it->value();
            },
            .read_body = [&ex] { return read_http1_body(ex); },
        };
        // Not a conditional expression around the co_await: GCC 12 destroys its result twice.
        std::optional<Response> answer = route_at_once(api, request);
        if (!answer) answer = co_await control_routes(api, request);
        const Response& response = *answer;

        const bool keep_alive = parser.keep_alive() && drainable(ex);
        const bool http10 = head.version() < 11;
        const std::string_view connection = !keep_alive ? "close" : (http10 ? "keep-alive" : "");
        auto [write_ec, written] =
            co_await write_answer(socket, head_buffer, response, head.method() == http::verb::head, connection);
        if (write_ec) co_return;
        if (!keep_alive || (!parser.is_done() && !co_await drain_body(ex))) {
            co_await linger_close(socket);
            co_return;
        }
    }
}

}  // namespace orvik
