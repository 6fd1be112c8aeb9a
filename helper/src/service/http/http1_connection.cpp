#include "service/http/http1_connection.h"

#include <array>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "service/http/http1_request_parser.h"
#include "service/http/linger_close.h"
#include "service/http/instance_net.h"
#include "service/http/readable_wait.h"
#include "service/http/request_wait.h"
#include "service/http/write_at_once.h"
#include "service/http/http1_head.h"
#include "support/ascii_case.h"

namespace orvik {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Parser = RequestParser;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// One HTTP/1.1 connection. Received bytes are either borrowed (in the worker's scratch,
// valid until the next suspension) or pending (in the connection's own buffer, which
// exists only while a request is partly received or pipelined). Between requests only
// this object and a wait for readability exist: no coroutine frame, no buffer. A
// request that can be answered at once is answered inside that wait's handler; any
// other runs in a coroutine that hands the connection back once it is idle again.
// `expired` is set when a time limit (or an eviction) has ended the pending operation,
// `past_deadline` when a signed body's deadline has.
template <class Net>
struct Link {
    Link(typename Net::Socket s, std::shared_ptr<const RequestHandler> h, BasicSlotLease<Net> l)
        : socket(std::move(s)),
          handler(std::move(h)),
          lease(std::move(l)),
          scratch(worker_scratch(socket.get_executor())),
          readable(socket) {}

    typename Net::Socket socket;
    std::shared_ptr<const RequestHandler> handler;
    BasicSlotLease<Net> lease;
    WorkerScratch& scratch;
    typename Net::ReadableWait readable;  // the wait between requests, once the socket is read dry
    std::span<const char> borrowed;
    // Made when first needed, dropped between requests: an idle connection keeps not
    // even the empty buffer's bookkeeping.
    std::unique_ptr<boost::beast::flat_buffer> own;
    BasicRequestWait<Net>* waiting = nullptr;  // the body's waits, while it is being read
    bool expired = false;
    bool past_deadline = false;
    BasicConnectionSlot<Net>& slot() { return lease.slot(); }
    boost::beast::flat_buffer& pending() {
        if (!own) own = std::make_unique<boost::beast::flat_buffer>();
        return *own;
    }
    std::size_t pending_size() const { return own ? own->size() : 0; }
    bool has_bytes() const { return !borrowed.empty() || pending_size() > 0; }
    // Before any suspension: what is borrowed becomes the connection's own.
    void keep_borrowed() {
        if (borrowed.empty()) return;
        boost::beast::flat_buffer& buffer = pending();
        buffer.commit(
            asio::buffer_copy(buffer.prepare(borrowed.size()), asio::buffer(borrowed.data(), borrowed.size())));
        borrowed = {};
    }
};

// What the body reader needs, and what it learnt for the connection's next step.
template <class Net>
struct Exchange {
    Link<Net>& link;
    Parser& parser;
    bool expects_continue = false;
    bool continue_sent = false;
    bool body_failed = false;
    BodyBudget::Hold hold;  // the body's share of the budget, while it is buffered
};

// Reads the rest of the message into the parser, giving the body time limit to every
// wait for more of it. Eager: each read's bytes are parsed whole, not one chunk (of
// one byte, maybe) per read operation.
template <class Net>
asio::awaitable<boost::system::error_code> read_rest(Exchange<Net>& ex) {
    ex.parser.eager(true);
    ex.link.keep_borrowed();
    ex.link.slot().enter(Phase::body);
    ex.link.slot().touch();
    while (!ex.parser.is_done()) {
        auto [ec, n] = co_await http::async_read_some(ex.link.socket, ex.link.pending(), ex.parser, kNoThrow);
        if (ec) co_return ex.link.expired && !ex.link.past_deadline ? boost::beast::error::timeout : ec;
        ex.link.slot().touch();
    }
    ex.link.slot().enter(Phase::busy);
    co_return boost::system::error_code{};
}

template <class Net>
BodyResult body_failure(Exchange<Net>& ex, std::string_view why) {
    ex.body_failed = true;
    return std::unexpected(std::string(ex.link.past_deadline ? kBodyPastDeadline : why));
}

// Small declared bodies are read on the connection's own allowance (one request at a
// time); others first set their length (the limit when undeclared) and the head's size
// aside from the budget. Waiting and reading both end at the deadline.
template <class Net>
asio::awaitable<BodyResult> read_http1_body(Exchange<Net>& ex, BodyTimeLeft time_left) {
    if (ex.parser.is_done()) co_return std::move(ex.parser.body());
    const auto length = ex.parser.content_length();
    if (length && *length > kBodyLimit) co_return body_failure(ex, kBodyTooLarge);
    Link<Net>& link = ex.link;
    BasicRequestWait<Net> wait(link.socket.get_executor(), link.slot().now() + time_left);
    link.waiting = &wait;
    struct Unlisted {
        Link<Net>& link;
        ~Unlisted() { link.waiting = nullptr; }
    } unlisted{link};
    if (!length || *length > kSmallBody) {
        const std::size_t bytes = (length ? static_cast<std::size_t>(*length) : kBodyLimit) + ex.parser.head().bytes();
        std::optional<BodyBudget::Hold> hold = co_await wait.budget(link.lease.hub().budget, bytes);
        if (!hold) {
            link.past_deadline = !link.expired;
            co_return body_failure(ex, boost::system::error_code(boost::beast::error::timeout).message());
        }
        ex.hold = std::move(*hold);
    }
    wait.at_deadline([&link] {
        link.past_deadline = link.expired = true;
        boost::system::error_code ignored;
        link.socket.cancel(ignored);
    });
    if (ex.expects_continue) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [ec, n] = co_await asio::async_write(link.socket, asio::buffer(kContinue), kNoThrow);
        ex.continue_sent = true;
        if (ec) co_return body_failure(ex, ec.message());
    }
    ex.parser.body_limit(kBodyLimit);
    const boost::system::error_code ec = co_await read_rest(ex);
    if (ec) co_return body_failure(ex, ec == http::error::body_limit ? kBodyTooLarge : ec.message());
    co_return std::move(ex.parser.body());
}

// A body up to this size is copied behind the head and sent with it as one buffer: a
// plain send costs the kernel less than a gathered one (sendmsg's message header and
// vector are copied in and checked), more than the copy.
constexpr std::size_t kCopiedBody = 1024;

// Writes head and body at once when the socket takes them (the usual small answer,
// from the worker's scratch); what it does not take is copied into `rest`, which the
// caller sends with send_rest before anything else.
template <class Net>
bool write_now(Link<Net>& link, std::string& rest, const Response& response, bool head_only,
               std::string_view connection, boost::system::error_code& ec) {
    std::string& head = link.scratch.answer_head;
    head.clear();
    append_http1_head(head, response, connection);
    std::string_view body = head_only ? std::string_view{} : response.body.view();
    std::size_t n = 0;
    if (body.size() <= kCopiedBody) {
        head.append(body);
        body = {};
        n = write_at_once(link.socket, asio::buffer(head), ec);
    } else {
        const std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(body)};
        n = write_at_once(link.socket, parts, ec);
    }
    if (ec) return false;
    if (n == head.size() + body.size()) return true;
    rest.clear();
    if (n < head.size()) rest.append(head.substr(n));
    rest.append(body.substr(n > head.size() ? n - head.size() : 0));
    return false;
}

// A peer that takes none of it for the body limit meets the write phase's limit.
template <class Net>
asio::awaitable<boost::system::error_code> send_rest(Link<Net>& link, std::string& rest) {
    link.slot().enter(Phase::write);
    boost::system::error_code ec;
    for (std::size_t sent = 0; sent < rest.size() && !ec;) {
        auto [write_ec, n] = co_await link.socket.async_write_some(asio::buffer(rest) + sent, kNoThrow);
        ec = write_ec;
        sent += n;
        link.slot().progress(Phase::write);
    }
    std::string().swap(rest);
    link.slot().enter(Phase::busy);
    co_return ec;
}

template <class Net>
asio::awaitable<boost::system::error_code> write_answer(Link<Net>& link, const Response& response, bool head_only,
                                                        std::string_view connection) {
    std::string rest;
    boost::system::error_code ec;
    if (write_now(link, rest, response, head_only, connection, ec) || ec) co_return ec;
    co_return co_await send_rest(link, rest);
}

boost::system::error_code at_end(Parser& parser) {
    if (!parser.got_some()) return http::error::end_of_stream;
    boost::system::error_code ec;
    parser.put_eof(ec);
    return ec ? ec : http::error::partial_message;
}

// Beast's header-reading loop without its layers of composed operations: parse what
// has arrived, read only when the parser needs more. Until a head has begun, reads are
// borrowed; a partial head is kept in the connection's buffer. The errors are Beast's.
template <class Net>
asio::awaitable<boost::system::error_code> read_header(Link<Net>& link, Parser& parser) {
    boost::system::error_code ec;
    while (!parser.is_header_done()) {
        if (link.pending_size() > 0) {
            link.pending().consume(parser.put(link.pending().data(), ec));
        } else if (!link.borrowed.empty()) {
            const std::size_t used = parser.put(asio::buffer(link.borrowed.data(), link.borrowed.size()), ec);
            link.borrowed = link.borrowed.subspan(used);
            if (ec == http::error::need_more) link.keep_borrowed();
        } else {
            ec = http::error::need_more;
        }
        if (ec != http::error::need_more) {
            if (ec) co_return ec;
            continue;
        }
        ec = {};
        if (link.pending_size() == 0) {
            auto got = co_await read_borrowed(link.socket, link.scratch);
            if (!got) co_return got.error() == asio::error::eof ? at_end(parser) : got.error();
            link.borrowed = *got;
            link.slot().enter(Phase::head);
            continue;
        }
        const std::size_t size = boost::beast::read_size(link.pending(), 65536);
        if (size == 0) co_return http::error::buffer_overflow;
        auto [read_ec, n] = co_await link.socket.async_read_some(link.pending().prepare(size), kNoThrow);
        link.pending().commit(n);
        if (n > 0) link.slot().enter(Phase::head);
        if (read_ec == asio::error::eof) co_return at_end(parser);
        if (read_ec) co_return read_ec;
    }
    co_return boost::system::error_code{};
}

template <class Net>
asio::awaitable<void> linger_close(Link<Net>& link);

// A request that did not parse: a plain answer, then the connection closes.
template <class Net>
asio::awaitable<void> refuse_unparsed(Link<Net>& link, boost::system::error_code ec) {
    if (ec == http::error::partial_message || ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == asio::error::operation_aborted)
        co_return;
    const Response answer = ec == http::error::header_limit ? text_response(431, "Request header fields too large")
                                                            : text_response(400, "Bad Request");
    link.borrowed = {};
    link.slot().enter(Phase::busy);
    const boost::system::error_code write_ec = co_await write_answer(link, answer, false, "close");
    if (!write_ec) co_await linger_close(link);
}

// An unread body is read and dropped when it is small; otherwise the connection ends.
template <class Net>
asio::awaitable<bool> drain_body(Exchange<Net>& ex) {
    ex.parser.body_limit(kDrainLimit);
    co_return !co_await read_rest(ex);
}

template <class Net>
asio::awaitable<void> linger_close(Link<Net>& link) {
    co_await orvik::linger_close<Net>(link.socket, link.slot());
}

// After an answer that ends the connection, to a request read whole with nothing received
// beyond it: nothing more is expected, so there is nothing to linger for (a client that
// sent more after its "Connection: close" loses the answer to a reset, as with nginx).
// With nothing unread, the close itself sends the end after the answer: no shutdown.
template <class Net>
bool nothing_follows(const Link<Net>& link, const Parser& parser) {
    return parser.is_done() && !link.has_bytes();
}

template <class Net>
void close_at_once(Link<Net>& link) {
    boost::system::error_code ignored;
    link.socket.close(ignored);
}

template <class Net>
bool drainable(const Exchange<Net>& ex) {
    if (ex.parser.is_done()) return true;
    if (ex.body_failed || (ex.expects_continue && !ex.continue_sent)) return false;
    const auto length = ex.parser.content_length();
    return !length || *length <= kDrainLimit;
}

template <class Net>
void wait_idle(std::shared_ptr<Link<Net>> link);
template <class Net>
void wait_drained(std::shared_ptr<Link<Net>> link);
template <class Net>
void serve_ready(std::shared_ptr<Link<Net>> link);

// Serves requests until the connection is between requests with nothing received, then
// hands it back to the idle wait. Starts from the pending bytes, parsing afresh.
template <class Net>
asio::awaitable<void> serve_requests(std::shared_ptr<Link<Net>> self) {
    Link<Net>& link = *self;
    const RequestHandler& handler = *link.handler;
    HeadFields own_head;  // a request's head while its handler suspends
    bool head_kept = false;
    std::string rest;  // the part of an answer the socket did not take at once
    for (;;) {
        if (!link.has_bytes()) {
            link.own.reset();  // between requests the connection keeps no buffer
            wait_idle(std::move(self));
            co_return;
        }
        link.slot().enter(Phase::head);
        Parser parser(link.scratch.head);
        parser.header_limit(static_cast<std::uint32_t>(kHeaderLimit));
        parser.body_limit(boost::none);  // each route sets its own once the header is in
        const boost::system::error_code ec = co_await read_header(link, parser);
        if (ec == http::error::end_of_stream || link.expired) co_return;
        if (ec) {
            co_await refuse_unparsed(link, ec);
            co_return;
        }
        link.slot().enter(Phase::busy);
        Exchange<Net> ex{.link = link, .parser = parser, .hold = {}};
        if (auto expect = parser.head().find("Expect")) ex.expects_continue = ascii_iequals(*expect, "100-continue");

        Request request{
            .method = {},
            .target = {},
            .header = [&parser](std::string_view name) { return parser.head().find(name); },
            .read_body = [&ex](BodyTimeLeft time_left) { return read_http1_body(ex, time_left); },
            .log_copy = &link.scratch.log,
            .connection = link.lease.trust_handle(),
        };
        request.method = parser.head().method();
        request.target = parser.head().target();
        // Not a conditional expression around the co_await: GCC 12 destroys its result twice.
        std::optional<Response> answer = handler.answer_at_once(request, nullptr);
        if (!answer) {
            // The handler suspends: the head moves out of the worker's store first.
            parser.keep_head_in(own_head);
            head_kept = true;
            request.method = parser.head().method();
            request.target = parser.head().target();
            link.keep_borrowed();
            answer = co_await handler.serve(request);
        }
        ex.hold.reset();
        const Response& response = *answer;

        const bool keep_alive = parser.keep_alive() && drainable(ex);
        const bool http10 = parser.version() < 11;
        const std::string_view connection = !keep_alive ? "close" : (http10 ? "keep-alive" : "");
        boost::system::error_code write_ec;
        const bool written = write_now(link, rest, response, parser.method() == http::verb::head, connection, write_ec);
        link.keep_borrowed();  // a pipelined request, or the rest of a body
        if (!written && !write_ec) write_ec = co_await send_rest(link, rest);
        if (write_ec) co_return;
        // A small unread body is dropped, also before a close: it may be all there is.
        const bool drained = parser.is_done() || (drainable(ex) && co_await drain_body(ex));
        if (!keep_alive && drained && nothing_follows(link, parser)) {
            close_at_once(link);
            co_return;
        }
        if (!keep_alive || !drained) {
            co_await linger_close(link);
            co_return;
        }
        if (std::exchange(head_kept, false)) own_head = HeadFields();
    }
}

// What follows an answer given at once.
enum class After { next_request, close, linger };

// The rest of an answer given at once that the socket did not take, then what follows.
template <class Net>
asio::awaitable<void> finish_answer(std::shared_ptr<Link<Net>> self, std::string rest, After after) {
    if (!rest.empty()) {
        const boost::system::error_code ec = co_await send_rest(*self, rest);
        if (ec) co_return;
    }
    switch (after) {
        case After::close: close_at_once(*self); break;
        case After::linger: co_await linger_close(*self); break;
        case After::next_request: serve_ready(std::move(self)); break;
    }
}

enum class AtOnce { declined, answered, finishing };

// The usual request, whole in the bytes just read and answerable without suspending,
// served inside the read's handler. Declines, having done nothing the coroutine would
// not do again in the same way, for anything else: a partial or bad head, a body, a
// request that its handler must serve, pipelined bytes.
template <class Net>
AtOnce answer_at_once(const std::shared_ptr<Link<Net>>& self) {
    Link<Net>& link = *self;
    Parser parser(link.scratch.head);
    parser.header_limit(static_cast<std::uint32_t>(kHeaderLimit));
    boost::system::error_code ec;
    const std::size_t used = parser.put(asio::buffer(link.borrowed.data(), link.borrowed.size()), ec);
    if (ec || !parser.is_done() || used != link.borrowed.size()) return AtOnce::declined;
    const Request request{
        .method = parser.head().method(),
        .target = parser.head().target(),
        .header = [&parser](std::string_view name) { return parser.head().find(name); },
        .read_body = {},
        .log_copy = &link.scratch.log,
        .connection = link.lease.trust_handle(),
    };
    // Declining here has no effect (a request whose body is still to be read).
    const std::optional<Response> answer = link.handler->answer_at_once(request, nullptr);
    if (!answer) return AtOnce::declined;
    link.borrowed = {};
    const bool keep_alive = parser.keep_alive();
    const std::string_view connection = !keep_alive ? "close" : (parser.version() < 11 ? "keep-alive" : "");
    std::string rest;
    const bool written = write_now(link, rest, *answer, parser.method() == http::verb::head, connection, ec);
    if (ec) {
        link.socket.close(ec);
        return AtOnce::finishing;  // the connection ends with the last reference
    }
    if (written && keep_alive) return AtOnce::answered;
    // A read that filled the buffer may have left more of what the client sent unread.
    const bool whole = link.scratch.read.size() > used;
    const After after = keep_alive ? After::next_request : (whole ? After::close : After::linger);
    if (written && after == After::close) {
        close_at_once(link);
        return AtOnce::finishing;
    }
    asio::co_spawn(link.socket.get_executor(), finish_answer(self, std::move(rest), after), asio::detached);
    return AtOnce::finishing;
}

// Reads what has arrived and serves it, at once where it can; waits again when nothing
// more is there, hands over to the coroutine otherwise.
template <class Net>
void serve_ready(std::shared_ptr<Link<Net>> link) {
    for (;;) {
        boost::system::error_code ec;
        const std::size_t n = link->socket.read_some(asio::buffer(link->scratch.read), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            wait_drained(std::move(link));
            return;
        }
        if (ec) return;  // closed or failed: the connection ends with the last reference
        link->slot().enter(Phase::head);
        link->borrowed = std::span<const char>(link->scratch.read.data(), n);
        switch (answer_at_once(link)) {
            // Read on until the socket would block, a short read too: the client's end
            // may have come with its last bytes, and then no readiness follows.
            case AtOnce::answered: continue;
            case AtOnce::finishing: return;
            case AtOnce::declined: break;
        }
        link->keep_borrowed();
        const auto executor = link->socket.get_executor();
        asio::co_spawn(executor, serve_requests(std::move(link)), asio::detached);
        return;
    }
}

template <class Net>
void on_readable(std::shared_ptr<Link<Net>> link, const boost::system::error_code& ec) {
    if (!ec && !link->expired) serve_ready(std::move(link));
}

// Between requests, when the socket may hold bytes that came while the connection was
// busy (readiness that no wait was there to take): the reactor checks again.
template <class Net>
void wait_idle(std::shared_ptr<Link<Net>> link) {
    link->slot().enter(Phase::idle);
    typename Net::Socket& socket = link->socket;
    socket.async_wait(
        asio::socket_base::wait_read,
        [link = std::move(link)](const boost::system::error_code& ec) mutable { on_readable(std::move(link), ec); });
}

// Between requests, right after a read in this handler found the socket empty.
template <class Net>
void wait_drained(std::shared_ptr<Link<Net>> link) {
    link->slot().enter(Phase::idle);
    auto& wait = link->readable;
    wait.start(std::move(link), [](std::shared_ptr<void> owner, const boost::system::error_code& ec) {
        on_readable(std::static_pointer_cast<Link<Net>>(std::move(owner)), ec);
    });
}

}  // namespace

template <class Net>
void serve_http1(typename Net::Socket socket, std::span<const char> received,
                 std::shared_ptr<const RequestHandler> handler, BasicSlotLease<Net> lease) {
    auto link = std::make_shared<Link<Net>>(std::move(socket), std::move(handler), std::move(lease));
    // A limit cancels what is pending (a stalled body still gets its 400); an eviction
    // gives the descriptor up at once.
    link->slot().expire = [raw = link.get()](Phase, bool evicted) {
        raw->expired = true;
        if (raw->waiting) raw->waiting->cancel();
        boost::system::error_code ignored;
        if (evicted) {
            raw->socket.close(ignored);
        } else {
            raw->socket.cancel(ignored);
        }
    };
    link->borrowed = received;
    switch (answer_at_once(link)) {
        case AtOnce::answered: serve_ready(std::move(link)); return;
        case AtOnce::finishing: return;
        case AtOnce::declined: break;
    }
    link->keep_borrowed();
    const auto executor = link->socket.get_executor();
    asio::co_spawn(executor, serve_requests(std::move(link)), asio::detached);
}

template void serve_http1<InstanceNet>(InstanceNet::Socket, std::span<const char>,
                                       std::shared_ptr<const RequestHandler>, BasicSlotLease<InstanceNet>);

}  // namespace orvik
