#include "service/hub/http2_connection.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nghttp2/nghttp2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "service/hub/http1_connection.h"
#include "service/hub/http_date.h"
#include "service/hub/routes.h"

namespace orvik {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kWriteBatch = 64 * 1024;

struct Stream {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t header_bytes = 0;
    bool headers_too_large = false;
    std::string body;
    bool body_too_large = false;
    bool head_only = false;
    Response response;
    std::size_t sent = 0;
    // Kept for the response's header fields while nghttp2 sends them.
    std::string status_text, length_text, date_text;
};

bool lower_equals(std::string_view lower, std::string_view name) {
    return lower.size() == name.size() && std::equal(lower.begin(), lower.end(), name.begin(), [](char a, char b) {
               return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
           });
}

class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
public:
    Http2Connection(tcp::socket socket, const ControlApi& api) : socket_(std::move(socket)), api_(api) {}
    ~Http2Connection() {
        if (session_) nghttp2_session_del(session_);
    }

    asio::awaitable<void> run(std::string_view received);

private:
    bool open_session();
    asio::awaitable<void> flush();
    asio::awaitable<void> serve_stream(std::int32_t id, std::shared_ptr<Stream> stream);
    void close();
    void submit(std::int32_t id, Stream& stream);

    std::shared_ptr<Stream> find(std::int32_t id) {
        auto it = streams_.find(id);
        return it == streams_.end() ? nullptr : it->second;
    }

    // nghttp2's callbacks; user_data is the connection.
    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user);
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                         const std::uint8_t* value, std::size_t valuelen, std::uint8_t flags, void* user);
    static int on_data_chunk(nghttp2_session*, std::uint8_t flags, std::int32_t id, const std::uint8_t* data,
                             std::size_t len, void* user);
    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user);
    static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t error_code, void* user);
    static ssize_t read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* data_flags, nghttp2_data_source* source, void* user);

    tcp::socket socket_;
    const ControlApi& api_;
    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, std::shared_ptr<Stream>> streams_;
    std::string out_;
    bool writing_ = false;
    bool closed_ = false;
};

int Http2Connection::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
        self->streams_[frame->hd.stream_id] = std::make_shared<Stream>();
    return 0;
}

int Http2Connection::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                               std::size_t namelen, const std::uint8_t* value, std::size_t valuelen, std::uint8_t,
                               void* user) {
    auto stream = static_cast<Http2Connection*>(user)->find(frame->hd.stream_id);
    if (!stream || stream->headers_too_large) return 0;
    stream->header_bytes += namelen + valuelen + 32;  // the HPACK entry overhead
    if (stream->header_bytes > kHeaderLimit) {
        stream->headers_too_large = true;
        stream->headers.clear();
        return 0;
    }
    const std::string_view n(reinterpret_cast<const char*>(name), namelen);
    std::string v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":method") {
        stream->method = std::move(v);
    } else if (n == ":path") {
        stream->path = std::move(v);
    } else if (!n.starts_with(':')) {
        stream->headers.emplace_back(n, std::move(v));
    }
    return 0;
}

int Http2Connection::on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                                   std::size_t len, void* user) {
    auto stream = static_cast<Http2Connection*>(user)->find(id);
    if (!stream || stream->body_too_large) return 0;
    if (stream->body.size() + len > kBodyLimit) {
        stream->body_too_large = true;
        std::string().swap(stream->body);
        return 0;
    }
    stream->body.append(reinterpret_cast<const char*>(data), len);
    return 0;
}

int Http2Connection::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    const bool request_end = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                             (frame->hd.flags & NGHTTP2_FLAG_END_STREAM);
    if (!request_end) return 0;
    auto stream = self->find(frame->hd.stream_id);
    if (!stream) return 0;
    asio::co_spawn(self->socket_.get_executor(),
                   [self = self->shared_from_this(), id = frame->hd.stream_id, stream]() {
                       return self->serve_stream(id, stream);
                   },
                   asio::detached);
    return 0;
}

int Http2Connection::on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
    static_cast<Http2Connection*>(user)->streams_.erase(id);
    return 0;
}

ssize_t Http2Connection::read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length,
                                   std::uint32_t* data_flags, nghttp2_data_source*, void* user) {
    auto stream = static_cast<Http2Connection*>(user)->find(id);
    if (!stream) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    const std::string& body = stream->response.body;
    const std::size_t n = std::min(length, body.size() - stream->sent);
    std::memcpy(buf, body.data() + stream->sent, n);
    stream->sent += n;
    if (stream->sent == body.size()) *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
}

bool Http2Connection::open_session() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
    nghttp2_option* options = nullptr;
    if (nghttp2_option_new(&options) != 0) {
        nghttp2_session_callbacks_del(callbacks);
        return false;
    }
    // The flood protections, set explicitly rather than trusting the defaults.
    nghttp2_option_set_max_continuations(options, 8);
    nghttp2_option_set_stream_reset_rate_limit(options, 1000, 33);
    const int rv = nghttp2_session_server_new2(&session_, callbacks, this, options);
    nghttp2_option_del(options);
    nghttp2_session_callbacks_del(callbacks);
    if (rv != 0) return false;
    const std::array<nghttp2_settings_entry, 2> settings{{
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kHttp2MaxStreams},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(kHeaderLimit)},
    }};
    return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size()) == 0;
}

void Http2Connection::close() {
    closed_ = true;
    boost::system::error_code ignored;
    socket_.close(ignored);
}

// Sends whatever the session has queued. One writer at a time; a caller that finds
// one busy leaves the new frames to it.
asio::awaitable<void> Http2Connection::flush() {
    if (writing_ || closed_) co_return;
    writing_ = true;
    auto self = shared_from_this();
    for (;;) {
        out_.clear();
        while (out_.size() < kWriteBatch) {
            const std::uint8_t* data = nullptr;
            const ssize_t len = nghttp2_session_mem_send(session_, &data);
            if (len < 0) {
                close();
                break;
            }
            if (len == 0) break;
            out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
        }
        if (out_.empty() || closed_) break;
        auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(out_), kNoThrow);
        if (ec) {
            close();
            break;
        }
    }
    writing_ = false;
    if (!closed_ && !nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) close();
}

void Http2Connection::submit(std::int32_t id, Stream& stream) {
    stream.status_text = std::to_string(stream.response.status);
    stream.length_text = std::to_string(stream.response.body.size());
    stream.date_text = http_date_now();
    auto field = [](std::string_view name, std::string_view value) {
        return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                          value.size(), NGHTTP2_NV_FLAG_NONE};
    };
    const std::array<nghttp2_nv, 4> fields{field(":status", stream.status_text),
                                           field("content-type", stream.response.content_type),
                                           field("content-length", stream.length_text),
                                           field("date", stream.date_text)};
    nghttp2_data_provider provider{};
    provider.read_callback = read_body;
    const bool with_body = !stream.head_only && !stream.response.body.empty();
    if (nghttp2_submit_response(session_, id, fields.data(), fields.size(), with_body ? &provider : nullptr) != 0)
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
}

asio::awaitable<BodyResult> stream_body(std::shared_ptr<Stream> stream) {
    if (stream->body_too_large) co_return std::unexpected(std::string(kBodyTooLarge));
    co_return std::move(stream->body);
}

asio::awaitable<void> Http2Connection::serve_stream(std::int32_t id, std::shared_ptr<Stream> stream) {
    if (stream->headers_too_large) {
        stream->response = text_response(431, "Request header fields too large");
    } else {
        stream->head_only = stream->method == "HEAD";
        Request request{
            .method = stream->method,
            .target = stream->path,
            .header = [&stream](std::string_view name) -> std::optional<std::string_view> {
                for (const auto& [n, v] : stream->headers)
                    if (lower_equals(n, name)) return std::string_view(v);
                return std::nullopt;
            },
            .read_body = [&stream] { return stream_body(stream); },
        };
        stream->response = co_await control_routes(api_, request);
    }
    if (closed_ || find(id) != stream) co_return;  // the client reset the stream or left
    submit(id, *stream);
    co_await flush();
}

asio::awaitable<void> Http2Connection::run(std::string_view received) {
    auto self = shared_from_this();
    if (!open_session()) {
        close();
        co_return;
    }
    std::array<std::uint8_t, 16 * 1024> buffer;
    const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(received.data());
    std::size_t size = received.size();
    for (;;) {
        const ssize_t used = nghttp2_session_mem_recv(session_, data, size);
        co_await flush();  // also sends the GOAWAY when the peer broke the protocol
        if (used < 0 || closed_) break;
        if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) break;
        auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer), kNoThrow);
        if (ec) break;
        data = buffer.data();
        size = n;
    }
    if (closed_) co_return;
    // End the sending side first and read on a little, so that a GOAWAY is not lost
    // to a reset caused by unread input.
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    for (std::size_t total = 0; total < kBodyLimit && !closed_;) {
        auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer), kNoThrow);
        if (ec) break;
        total += n;
    }
    close();
}

}  // namespace

asio::awaitable<void> serve_http2(tcp::socket socket, std::string_view received, const ControlApi& api) {
    auto connection = std::make_shared<Http2Connection>(std::move(socket), api);
    co_await connection->run(received);
}

}  // namespace orvik
