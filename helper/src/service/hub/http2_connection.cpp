#include "service/hub/http2_connection.h"

#include <algorithm>
#include <array>
#include <charconv>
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
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>

#include "service/hub/http1_connection.h"
#include "service/hub/http_date.h"
#include "service/hub/routes.h"
#include "service/hub/worker_scratch.h"

namespace orvik {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kWriteBatch = 64 * 1024;
// Streams' windows, given per body, are what bounds the data in flight; the
// connection's own window only has to stay out of their way.
constexpr std::int32_t kConnectionWindow = 64 * 1024 * 1024;

enum class Stage {
    headers,   // the request head is in, its route not yet chosen
    answered,  // answered without its body: whatever arrives of it is dropped
    waiting,   // waiting for the body budget
    reading,   // the window is open, the body arriving
    serving,   // the whole body (or its failure) is in, the route runs
};

struct Stream {
    Stage stage = Stage::headers;
    bool head_open = true;
    bool remote_ended = false;
    bool body_timed_out = false;
    BodyBudget::Hold hold;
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
    Http2Connection(tcp::socket socket, const ControlApi& api, SlotLease& lease)
        : socket_(std::move(socket)), api_(api), lease_(lease) {}
    ~Http2Connection() {
        if (session_) nghttp2_session_del(session_);
    }

    asio::awaitable<void> run(std::string_view received);

private:
    bool open_session();
    asio::awaitable<void> flush();
    void flush_later();
    asio::awaitable<void> begin_stream(std::int32_t id, std::shared_ptr<Stream> stream);
    asio::awaitable<void> serve_stream(std::int32_t id, std::shared_ptr<Stream> stream);
    void serve_later(std::int32_t id, const std::shared_ptr<Stream>& stream);
    void body_complete(std::int32_t id, const std::shared_ptr<Stream>& stream);
    void close();
    void submit(std::int32_t id, Stream& stream);
    void update_phase();
    void expire(Phase phase);
    Request request_of(Stream& stream);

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
    static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user);
    static ssize_t read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* data_flags, nghttp2_data_source* source, void* user);

    tcp::socket socket_;
    const ControlApi& api_;
    SlotLease& lease_;
    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, std::shared_ptr<Stream>> streams_;
    std::string out_;
    bool writing_ = false;
    bool closed_ = false;
    std::size_t heads_open_ = 0;  // streams whose request head is incomplete
    std::size_t reading_ = 0;     // streams in Stage::reading
    bool body_arrived_ = false;   // since the last phase update
    std::size_t unconsumed_ = 0;  // DATA bytes not yet given back to the connection window
    std::size_t stalled_unanswered_ = 0;  // timed-out bodies whose 400 is still to be sent
};

int Http2Connection::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
        self->streams_[frame->hd.stream_id] = std::make_shared<Stream>();
        ++self->heads_open_;
    }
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
    auto* self = static_cast<Http2Connection*>(user);
    self->unconsumed_ += len;
    auto stream = self->find(id);
    if (!stream || stream->body_too_large || stream->stage == Stage::answered || stream->stage == Stage::serving)
        return 0;
    if (stream->body.size() + len > kBodyLimit) {
        stream->body_too_large = true;
        std::string().swap(stream->body);
        if (stream->stage == Stage::reading) self->body_complete(id, stream);
        return 0;
    }
    stream->body.append(reinterpret_cast<const char*>(data), len);
    if (stream->stage == Stage::reading) self->body_arrived_ = true;
    return 0;
}

int Http2Connection::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    const std::int32_t id = frame->hd.stream_id;
    auto stream = self->find(id);
    if (!stream) return 0;
    const bool ends = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
        stream->head_open = false;
        --self->heads_open_;
        stream->remote_ended = ends;
        // Posted: it must not run inside nghttp2's callback, which co_spawn may do.
        asio::post(self->socket_.get_executor(), [self = self->shared_from_this(), id, stream] {
            asio::co_spawn(self->socket_.get_executor(), [self, id, stream] { return self->begin_stream(id, stream); },
                       asio::detached);
        });
        return 0;
    }
    if (!ends) return 0;
    stream->remote_ended = true;
    if (stream->stage == Stage::reading) self->body_complete(id, stream);
    return 0;
}

int Http2Connection::on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    if (auto stream = self->find(id)) {
        if (stream->head_open) --self->heads_open_;
        if (stream->stage == Stage::reading) --self->reading_;
        stream->stage = Stage::answered;  // a task still holding it leaves it alone
        stream->hold.reset();
    }
    self->streams_.erase(id);
    return 0;
}

// An answer sent while the request's body is still open: the rest of the body is not
// wanted, and the client learns so from a RST_STREAM with NO_ERROR.
// After the last answer to a timed-out body, the GOAWAY: clients take no frame of a
// stream after it.
int Http2Connection::on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    const bool answer_end = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM);
    if (!answer_end) return 0;
    const std::int32_t id = frame->hd.stream_id;
    if (nghttp2_session_get_stream_remote_close(session, id) == 0)
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR);
    auto* self = static_cast<Http2Connection*>(user);
    auto stream = self->find(id);
    if (stream && stream->body_timed_out && --self->stalled_unanswered_ == 0)
        nghttp2_submit_goaway(session, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session),
                              NGHTTP2_NO_ERROR, nullptr, 0);
    return 0;
}

ssize_t Http2Connection::read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length,
                                   std::uint32_t* data_flags, nghttp2_data_source*, void* user) {
    auto stream = static_cast<Http2Connection*>(user)->find(id);
    if (!stream) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    const std::string_view body = stream->response.body;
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
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, on_frame_send);
    nghttp2_option* options = nullptr;
    if (nghttp2_option_new(&options) != 0) {
        nghttp2_session_callbacks_del(callbacks);
        return false;
    }
    // The flood protections, set explicitly rather than trusting the defaults.
    nghttp2_option_set_max_continuations(options, 8);
    nghttp2_option_set_stream_reset_rate_limit(options, 1000, 33);
    // Windows are given per body, from the budget (see serve_http2).
    nghttp2_option_set_no_auto_window_update(options, 1);
    const int rv = nghttp2_session_server_new2(&session_, callbacks, this, options);
    nghttp2_option_del(options);
    nghttp2_session_callbacks_del(callbacks);
    if (rv != 0) return false;
    const std::array<nghttp2_settings_entry, 3> settings{{
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kHttp2MaxStreams},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(kHeaderLimit)},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0},
    }};
    return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size()) == 0 &&
           nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow) == 0;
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
    if (!closed_) update_phase();  // the streams just answered may have closed
}

void Http2Connection::flush_later() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        asio::co_spawn(self->socket_.get_executor(), [self] { return self->flush(); }, asio::detached);
    });
}

// No request in progress: idle; a head begun: head; a body arriving: body.
void Http2Connection::update_phase() {
    ConnectionSlot& slot = lease_.slot();
    const Phase phase = heads_open_ > 0 ? Phase::head
                        : reading_ > 0  ? Phase::body
                        : streams_.empty() ? Phase::idle
                                           : Phase::busy;
    slot.enter(phase);
    if ((phase == Phase::body && body_arrived_) || phase == Phase::idle) slot.touch();
    body_arrived_ = false;
}

// A limit ran out: a stalled body ends its requests with the body-read error, then the
// connection (GOAWAY first); otherwise the connection just ends with a GOAWAY.
void Http2Connection::expire(Phase phase) {
    if (closed_) return;
    if (phase == Phase::body) {
        for (auto& [id, stream] : streams_) {
            if (stream->stage != Stage::reading) continue;
            stream->body_timed_out = true;
            --reading_;
            ++stalled_unanswered_;
            stream->stage = Stage::serving;
            serve_later(id, stream);
        }
        // The GOAWAY follows their answers (on_frame_send).
    } else {
        nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR);
    }
    update_phase();
    flush_later();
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
    if (stream->body_timed_out) co_return std::unexpected(boost::system::error_code(boost::beast::error::timeout).message());
    co_return std::move(stream->body);
}

// The declared length, when there is one that reads as a number.
std::optional<std::size_t> content_length(const Stream& stream) {
    for (const auto& [n, v] : stream.headers) {
        if (!lower_equals("content-length", n)) continue;
        std::size_t value = 0;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
        if (ec == std::errc() && end == v.data() + v.size()) return value;
        return std::nullopt;
    }
    return std::nullopt;
}

Request Http2Connection::request_of(Stream& stream) {
    return Request{
        .method = stream.method,
        .target = stream.path,
        .header = [&stream](std::string_view name) -> std::optional<std::string_view> {
            for (const auto& [n, v] : stream.headers)
                if (lower_equals(n, name)) return std::string_view(v);
            return std::nullopt;
        },
        .read_body = {},
    };
}

// Posted, so that it runs neither inside an nghttp2 callback nor inside a loop over
// the streams.
void Http2Connection::serve_later(std::int32_t id, const std::shared_ptr<Stream>& stream) {
    asio::post(socket_.get_executor(), [self = shared_from_this(), id, stream] {
        asio::co_spawn(self->socket_.get_executor(), [self, id, stream] { return self->serve_stream(id, stream); },
                       asio::detached);
    });
}

// The body is in (or will not be): its route runs.
void Http2Connection::body_complete(std::int32_t id, const std::shared_ptr<Stream>& stream) {
    --reading_;
    stream->stage = Stage::serving;
    serve_later(id, stream);
}

// The request head is in: answer at once when the route needs no body or refuses the
// request before it; otherwise open the stream's window once the budget allows.
asio::awaitable<void> Http2Connection::begin_stream(std::int32_t id, std::shared_ptr<Stream> stream) {
    if (closed_ || find(id) != stream) co_return;
    std::optional<Response> answer;
    stream->head_only = stream->method == "HEAD";
    if (stream->headers_too_large) {
        answer = text_response(431, "Request header fields too large");
    } else {
        answer = route_at_once(api_, request_of(*stream));
    }
    if (answer) {
        stream->stage = Stage::answered;
        std::string().swap(stream->body);
        stream->response = std::move(*answer);
        submit(id, *stream);
        update_phase();
        co_await flush();
        co_return;
    }
    const auto declared = content_length(*stream);
    if (declared && *declared > kBodyLimit) stream->body_too_large = true;
    if (!stream->remote_ended && !stream->body_too_large) {
        stream->stage = Stage::waiting;
        const std::size_t bytes = declared ? *declared : kBodyLimit;
        BodyBudget::Hold hold = co_await lease_.hub().budget.acquire(bytes, asio::use_awaitable);
        if (closed_ || find(id) != stream || stream->stage != Stage::waiting) co_return;
        stream->hold = std::move(hold);
        if (!stream->remote_ended && !stream->body_too_large) {
            stream->stage = Stage::reading;
            ++reading_;
            lease_.slot().enter(Phase::body);
            lease_.slot().touch();
            nghttp2_submit_window_update(session_, NGHTTP2_FLAG_NONE, id, static_cast<std::int32_t>(bytes + 1));
            update_phase();
            co_await flush();
            co_return;
        }
    }
    stream->stage = Stage::serving;
    co_await serve_stream(id, stream);
}

asio::awaitable<void> Http2Connection::serve_stream(std::int32_t id, std::shared_ptr<Stream> stream) {
    Request request = request_of(*stream);
    request.read_body = [&stream] { return stream_body(stream); };
    stream->response = co_await control_routes(api_, request);
    stream->hold.reset();
    if (closed_ || find(id) != stream) co_return;  // the client reset the stream or left
    submit(id, *stream);
    update_phase();
    co_await flush();
}

asio::awaitable<void> Http2Connection::run(std::string_view received) {
    auto self = shared_from_this();
    lease_.slot().expire = [this](Phase phase) { expire(phase); };
    if (!open_session()) {
        close();
        lease_.slot().expire = nullptr;
        co_return;
    }
    WorkerScratch& scratch = worker_scratch(socket_.get_executor());
    const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(received.data());
    std::size_t size = received.size();
    for (;;) {
        const ssize_t used = nghttp2_session_mem_recv(session_, data, size);
        if (used >= 0 && unconsumed_ > 0) {
            nghttp2_session_consume_connection(session_, unconsumed_);
            unconsumed_ = 0;
        }
        update_phase();
        co_await flush();  // also sends the GOAWAY when the peer broke the protocol
        if (used < 0 || closed_) break;
        if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) break;
        // nghttp2 takes what it needs of the bytes at once: they may be borrowed.
        auto got = co_await read_borrowed(socket_, scratch);
        if (!got) break;
        data = reinterpret_cast<const std::uint8_t*>(got->data());
        size = got->size();
    }
    if (closed_) {
        lease_.slot().expire = nullptr;
        co_return;
    }
    // End the sending side first and read on a little, so that a GOAWAY is not lost
    // to a reset caused by unread input. Nothing is in progress: the idle limit ends
    // a peer that neither sends nor closes.
    lease_.slot().expire = [this](Phase) { close(); };
    lease_.slot().enter(Phase::idle);
    lease_.slot().touch();
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    for (std::size_t total = 0; total < kBodyLimit && !closed_;) {
        auto got = co_await read_borrowed(socket_, scratch);
        if (!got) break;
        total += got->size();
    }
    close();
    lease_.slot().expire = nullptr;
}

}  // namespace

asio::awaitable<void> serve_http2(tcp::socket socket, std::string_view received, const ControlApi& api,
                                  SlotLease& lease) {
    auto connection = std::make_shared<Http2Connection>(std::move(socket), api, lease);
    co_await connection->run(received);
}

}  // namespace orvik
