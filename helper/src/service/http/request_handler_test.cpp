// The HTTP layer under a request handler of its own, without the control routes, over
// in-memory connections: whichever protocol carries a request, the handler's answer
// from the head goes out without serving it, a request it does not answer at once is
// served with its body, and each connection keeps its handler while it lasts.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nghttp2/nghttp2.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "service/http/connection.h"
#include "service/http/memory_net.h"
#include "service/http/request_handler.h"

namespace orvik {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Answers "/head" from its head and refuses "/refused" before its body; serves the rest
// by echoing the body it reads.
struct EchoHandler final : RequestHandler {
    std::optional<Response> answer_at_once(const Request& request, const std::string*) const override {
        if (request.target == "/head")
            return text_response(
                200, "head " + std::string(request.method) + " " + std::string(request.header("X-Name").value_or("-")));
        if (request.target == "/refused") return text_response(403, "refused unread");
        return std::nullopt;
    }
    asio::awaitable<Response> serve(Request& request) const override {
        ++served;
        BodyResult body = co_await request.read_body(1s);
        if (!body) co_return text_response(400, body.error());
        co_return text_response(200, "served " + std::string(request.target) + ": " + *body);
    }
    mutable int served = 0;
};

enum class Protocol { http1, http2 };

struct Answer {
    std::string status;
    std::string body;
};

struct Sent {
    std::string method, target, name, body;
};

// A real HTTP/2 client, nghttp2's client session, over the client's end: one request.
class Http2Client {
public:
    Http2Client(MemoryClient& client, asio::io_context& io) : client_(client), io_(io) {
        nghttp2_session_callbacks* callbacks = nullptr;
        nghttp2_session_callbacks_new(&callbacks);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_close);
        nghttp2_session_client_new(&session_, callbacks, this);
        nghttp2_session_callbacks_del(callbacks);
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
    }
    ~Http2Client() { nghttp2_session_del(session_); }
    Http2Client(const Http2Client&) = delete;
    Http2Client& operator=(const Http2Client&) = delete;

    Answer request(const Sent& sent) {
        body_ = sent.body;
        auto field = [](std::string_view name, std::string_view value) {
            return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                              reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                              value.size(), NGHTTP2_NV_FLAG_NONE};
        };
        const std::string length = std::to_string(sent.body.size());
        std::vector<nghttp2_nv> fields{field(":method", sent.method), field(":scheme", "http"),
                                       field(":authority", "x"), field(":path", sent.target),
                                       field("x-name", sent.name)};
        nghttp2_data_provider provider{};
        provider.read_callback = read_body;
        if (!sent.body.empty()) fields.push_back(field("content-length", length));
        EXPECT_GT(nghttp2_submit_request(session_, nullptr, fields.data(), fields.size(),
                                         sent.body.empty() ? nullptr : &provider, nullptr),
                  0);
        for (int round = 0; round < 50 && !closed_; ++round) exchange();
        EXPECT_TRUE(closed_);
        return answer_;
    }

private:
    // What the session has to send goes to the server, what the server sent back to the session.
    void exchange() {
        const std::uint8_t* data = nullptr;
        for (ssize_t n; (n = nghttp2_session_mem_send(session_, &data)) > 0;)
            client_.write(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n)));
        ManualTime::settle(io_);
        std::string got;
        client_.read(std::size_t(-1), &got);
        if (got.empty()) return;
        EXPECT_EQ(nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(got.data()), got.size()),
                  static_cast<ssize_t>(got.size()));
    }

    static int on_header(nghttp2_session*, const nghttp2_frame*, const std::uint8_t* name, std::size_t namelen,
                         const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
        if (std::string_view(reinterpret_cast<const char*>(name), namelen) == ":status")
            static_cast<Http2Client*>(user)->answer_.status.assign(reinterpret_cast<const char*>(value), valuelen);
        return 0;
    }
    static int on_data(nghttp2_session*, std::uint8_t, std::int32_t, const std::uint8_t* data, std::size_t len,
                       void* user) {
        static_cast<Http2Client*>(user)->answer_.body.append(reinterpret_cast<const char*>(data), len);
        return 0;
    }
    static int on_close(nghttp2_session*, std::int32_t, std::uint32_t, void* user) {
        static_cast<Http2Client*>(user)->closed_ = true;
        return 0;
    }
    static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source*, void* user) {
        auto* self = static_cast<Http2Client*>(user);
        const std::size_t n = std::min(length, self->body_.size());
        std::memcpy(buf, self->body_.data(), n);
        self->body_.remove_prefix(n);
        if (self->body_.empty()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    MemoryClient& client_;
    asio::io_context& io_;
    nghttp2_session* session_ = nullptr;
    std::string_view body_;
    Answer answer_;
    bool closed_ = false;
};

Answer http1_request(MemoryClient& client, asio::io_context& io, const Sent& sent) {
    client.write(sent.method + " " + sent.target + " HTTP/1.1\r\nHost: x\r\nX-Name: " + sent.name +
                 "\r\nContent-Length: " + std::to_string(sent.body.size()) + "\r\n\r\n" + sent.body);
    ManualTime::settle(io);
    std::string got;
    client.read(std::size_t(-1), &got);
    const std::size_t head_end = got.find("\r\n\r\n");
    if (!got.starts_with("HTTP/1.1 ") || head_end == std::string::npos) return {"", got};
    return {got.substr(9, 3), got.substr(head_end + 4)};
}

struct HttpHandlerSeam : ::testing::Test {
    MemoryClient connect(std::shared_ptr<const RequestHandler> handler) {
        auto [socket, client] = MemorySocket::connect(io.get_executor(), 1 << 20);
        auto slot = std::make_shared<BasicConnectionSlot<MemoryNet>>(io.get_executor());
        EXPECT_TRUE(hub->connections.admit(slot));
        asio::co_spawn(io, serve_connection<MemoryNet>(std::move(socket), std::move(handler), hub, std::move(slot)),
                       asio::detached);
        return client;
    }
    Answer request(Protocol protocol, MemoryClient& client, const Sent& sent) {
        if (protocol == Protocol::http1) return http1_request(client, io, sent);
        Http2Client h2(client, io);
        return h2.request(sent);
    }

    asio::io_context io{1};
    std::shared_ptr<BasicHubState<MemoryNet>> hub = std::make_shared<BasicHubState<MemoryNet>>(ServerLimits{});
    std::shared_ptr<EchoHandler> handler = std::make_shared<EchoHandler>();
};

TEST_F(HttpHandlerSeam, EachProtocolAnswersFromTheHeadOrServesThroughTheHandler) {
    struct Case {
        Sent sent;
        Answer expected;
        int served;  // how many times the handler served it: 0 when answered from the head
    };
    const std::array<Case, 4> cases{{
        {{"GET", "/head", "seam", ""}, {"200", "head GET seam"}, 0},
        {{"POST", "/refused", "seam", "a body never read"}, {"403", "refused unread"}, 0},
        {{"POST", "/echo", "seam", "hello"}, {"200", "served /echo: hello"}, 1},
        {{"GET", "/empty", "seam", ""}, {"200", "served /empty: "}, 1},
    }};
    for (const Protocol protocol : {Protocol::http1, Protocol::http2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE((protocol == Protocol::http1 ? "HTTP/1.1 " : "HTTP/2 ") + c.sent.method + " " + c.sent.target);
            handler->served = 0;
            MemoryClient client = connect(handler);
            const Answer got = request(protocol, client, c.sent);
            EXPECT_EQ(got.status, c.expected.status);
            EXPECT_EQ(got.body, c.expected.body);
            EXPECT_EQ(handler->served, c.served);
            EXPECT_FALSE(client.server_closed());
            client.close(false);
            ManualTime::settle(io);
            EXPECT_EQ(hub->connections.size(), 0u);
        }
    }
}

TEST_F(HttpHandlerSeam, AConnectionHoldsItsHandlerUntilItEnds) {
    for (const Protocol protocol : {Protocol::http1, Protocol::http2}) {
        SCOPED_TRACE(protocol == Protocol::http1 ? "HTTP/1.1" : "HTTP/2");
        auto own = std::make_shared<EchoHandler>();
        const std::weak_ptr<EchoHandler> watched = own;
        MemoryClient client = connect(std::move(own));
        const Answer got = request(protocol, client, {"POST", "/echo", "seam", "kept"});
        EXPECT_EQ(got.body, "served /echo: kept");
        EXPECT_FALSE(watched.expired());
        client.close(false);
        ManualTime::settle(io);
        EXPECT_TRUE(watched.expired());
    }
}

}  // namespace
}  // namespace orvik
