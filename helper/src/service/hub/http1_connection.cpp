#include "service/hub/http1_connection.h"

#include <array>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/core/error.hpp>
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
constexpr std::size_t kIdleBuffer = 16 * 1024;

// The connection as its readers see it: `expired` is set when a time limit has
// cancelled the pending read.
struct Link {
    tcp::socket& socket;
    boost::beast::flat_buffer& buffer;
    SlotLease& lease;
    bool expired = false;
    ConnectionSlot& slot() { return lease.slot(); }
};

// What the body reader needs, and what it learnt for the connection's next step.
struct Exchange {
    Link& link;
    Parser& parser;
    bool expects_continue = false;
    bool continue_sent = false;
    bool body_failed = false;
    BodyBudget::Hold hold;  // the body's share of the budget, while it is buffered
};

// Reads the rest of the message into the parser, giving the body time limit to every
// wait for more of it.
asio::awaitable<boost::system::error_code> read_rest(Exchange& ex) {
    ex.link.slot().enter(Phase::body);
    ex.link.slot().touch();
    while (!ex.parser.is_done()) {
        auto [ec, n] = co_await http::async_read_some(ex.link.socket, ex.link.buffer, ex.parser, kNoThrow);
        if (ec) co_return ex.link.expired ? boost::beast::error::timeout : ec;
        ex.link.slot().touch();
    }
    ex.link.slot().enter(Phase::busy);
    co_return boost::system::error_code{};
}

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
    ex.hold = co_await ex.link.lease.hub().budget.acquire(length ? static_cast<std::size_t>(*length) : kBodyLimit,
                                                          asio::use_awaitable);
    if (ex.expects_continue) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [ec, n] = co_await asio::async_write(ex.link.socket, asio::buffer(kContinue), kNoThrow);
        ex.continue_sent = true;
        if (ec) {
            ex.body_failed = true;
            co_return std::unexpected(ec.message());
        }
    }
    ex.parser.body_limit(kBodyLimit);
    const boost::system::error_code ec = co_await read_rest(ex);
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
asio::awaitable<boost::system::error_code> read_header(Link& link, Parser& parser) {
    tcp::socket& socket = link.socket;
    boost::beast::flat_buffer& buffer = link.buffer;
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
        if (n > 0) link.slot().enter(Phase::head);
        if (read_ec == asio::error::eof) {
            if (!parser.got_some()) co_return http::error::end_of_stream;
            parser.put_eof(ec);
            co_return ec ? ec : http::error::partial_message;
        }
        if (read_ec) co_return read_ec;
    }
    co_return boost::system::error_code{};
}

asio::awaitable<void> linger_close(Link& link);

// A request that did not parse: a plain answer, then the connection closes.
asio::awaitable<void> refuse_unparsed(Link& link, boost::system::error_code ec) {
    if (ec == http::error::partial_message || ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == asio::error::operation_aborted)
        co_return;
    const Response answer = ec == http::error::header_limit
                                ? text_response(431, "Request header fields too large")
                                : text_response(400, "Bad Request");
    std::string head;
    link.slot().enter(Phase::busy);
    auto [write_ec, n] = co_await write_answer(link.socket, head, answer, false, "close");
    if (!write_ec) co_await linger_close(link);
}

// An unread body is read and dropped when it is small; otherwise the connection ends.
asio::awaitable<bool> drain_body(Exchange& ex) {
    ex.parser.body_limit(kDrainLimit);
    co_return !co_await read_rest(ex);
}

// Ends the sending side first and reads a little of what the client still sends, so
// that the answer is not cut off by a reset. No request is in progress any more: a
// client that neither sends nor closes meets the idle limit.
asio::awaitable<void> linger_close(Link& link) {
    tcp::socket& socket = link.socket;
    link.slot().enter(Phase::idle);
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

asio::awaitable<void> serve_http1(tcp::socket& socket, boost::beast::flat_buffer& buffer, const ControlApi& api,
                                  SlotLease& lease) {
    Link link{socket, buffer, lease};
    lease.slot().expire = [&link](Phase) {
        link.expired = true;
        boost::system::error_code ignored;
        link.socket.cancel(ignored);
    };
    std::string head_buffer;
    for (;;) {
        lease.slot().enter(buffer.size() > 0 ? Phase::head : Phase::idle);
        Parser parser;
        parser.header_limit(static_cast<std::uint32_t>(kHeaderLimit));
        parser.body_limit(boost::none);  // each route sets its own once the header is in
        const boost::system::error_code ec = co_await read_header(link, parser);
        if (ec == http::error::end_of_stream || link.expired) co_return;
        if (ec) {
            co_await refuse_unparsed(link, ec);
            co_return;
        }
        lease.slot().enter(Phase::busy);
        const auto& head = parser.get();
        Exchange ex{.link = link, .parser = parser, .hold = {}};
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
        ex.hold.reset();
        const Response& response = *answer;

        const bool keep_alive = parser.keep_alive() && drainable(ex);
        const bool http10 = head.version() < 11;
        const std::string_view connection = !keep_alive ? "close" : (http10 ? "keep-alive" : "");
        auto [write_ec, written] =
            co_await write_answer(socket, head_buffer, response, head.method() == http::verb::head, connection);
        if (write_ec) co_return;
        if (!keep_alive || (!parser.is_done() && !co_await drain_body(ex))) {
            co_await linger_close(link);
            co_return;
        }
        // A body read through it leaves the buffer large; idle connections keep little.
        if (buffer.capacity() > kIdleBuffer && buffer.size() <= kIdleBuffer) buffer.shrink_to_fit();
    }
}

}  // namespace orvik
