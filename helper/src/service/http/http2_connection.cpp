#include "service/http/http2_connection.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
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

#include "service/http/http_date.h"
#include "service/http/linger_close.h"
#include "service/http/instance_net.h"
#include "service/http/request.h"
#include "service/http/nghttp2_memory.h"
#include "service/http/readable_wait.h"
#include "service/http/request_wait.h"
#include "service/http/worker_scratch.h"
#include "service/http/write_at_once.h"
#include "support/ascii_case.h"

namespace orvik {

namespace {

namespace asio = boost::asio;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kWriteBatch = 64 * 1024;
// Streams' windows, given per body, are what bounds the data in flight; the
// connection's own window only has to stay out of their way.
constexpr std::int32_t kConnectionWindow = 64 * 1024 * 1024;
// Streams of one connection that may wait for the body budget at once. More are
// refused as their heads complete (REFUSED_STREAM, which clients retry): the heads of
// waiting streams are held while counted nowhere else.
constexpr std::size_t kWaitingStreams = 1;
// The protocol's default window, on which a client may send before our settings reach it.
constexpr std::size_t kEarlyData = 65535;

enum class Stage {
    headers,   // the request head is in, its route not yet chosen
    answered,  // answered without its body: whatever arrives of it is dropped
    waiting,   // waiting for the body budget
    reading,   // the window is open, the body arriving
    serving,   // the route runs, its body (or its failure) in or not needed
};

// One request stream. Its header fields are views into nghttp2's reference-counted
// buffers, kept alive until the stream is done with. Objects are pooled per connection
// and reused once both the stream has closed and no task holds them.
template <class Net>
struct BasicStream {
    struct Field {
        std::string_view name, value;
    };

    std::int32_t id = 0;
    bool open = false;  // from its first HEADERS frame to its close
    int tasks = 0;      // coroutines working on it
    Stage stage = Stage::headers;
    bool head_open = true;
    bool remote_ended = false;
    bool body_timed_out = false;
    bool in_lane = false;                   // its small body is on the connection's own allowance
    bool queued = false;                    // its body is to wait for the budget: one of kWaitingStreams
    bool answer_pending = false;            // an answer's body not yet all handed to the session
    BasicRequestWait<Net>* wait = nullptr;  // while its body is waited for
    BodyBudget::Hold hold;
    std::string_view method;
    std::string_view path;
    std::vector<Field> headers;
    std::vector<nghttp2_rcbuf*> buffers;  // one reference each, for the views above
    std::size_t header_bytes = 0;
    bool headers_too_large = false;
    std::string body;
    bool body_too_large = false;
    bool head_only = false;
    Response response;
    std::size_t sent = 0;

    void keep(nghttp2_rcbuf* buffer) {
        nghttp2_rcbuf_incref(buffer);
        buffers.push_back(buffer);
    }
    void drop_fields() {
        for (nghttp2_rcbuf* buffer : buffers) nghttp2_rcbuf_decref(buffer);
        buffers.clear();
        headers.clear();
        method = path = {};
    }
    // Ready for the next stream; the vectors keep their capacity.
    void reset() {
        drop_fields();
        id = 0;
        open = false;
        tasks = 0;
        stage = Stage::headers;
        head_open = true;
        remote_ended = body_timed_out = in_lane = queued = answer_pending = headers_too_large = body_too_large =
            head_only = false;
        wait = nullptr;
        hold.reset();
        header_bytes = 0;
        if (body.capacity() > 4096) std::string().swap(body);
        body.clear();
        response = {};
        sent = 0;
    }
    ~BasicStream() { drop_fields(); }
};

std::string_view view_of(nghttp2_rcbuf* buffer) {
    const nghttp2_vec v = nghttp2_rcbuf_get_buf(buffer);
    return {reinterpret_cast<const char*>(v.base), v.len};
}

// What the connection's streams are doing, counted from their own flags whenever it is
// asked (at most kHttp2MaxStreams open, a few more held by tasks): no count to keep in
// step with them by hand.
struct StreamCounts {
    std::size_t open = 0;     // from the first HEADERS frame to the close
    std::size_t heads = 0;    // open, the request head incomplete
    std::size_t reading = 0;  // open, in Stage::reading
    std::size_t answers = 0;  // open, an answer's body not yet all handed to the session
    std::size_t queued = 0;   // to wait for the budget: at most kWaitingStreams
    bool lane_busy = false;   // a stream's small body holds the connection's allowance
    std::size_t stalled = 0;  // open, a timed-out body whose 400 is still to be sent
};

template <class Stream>
StreamCounts count_streams(const std::vector<std::unique_ptr<Stream>>& pool) {
    StreamCounts c;
    for (const auto& s : pool) {
        c.queued += s->queued;
        c.lane_busy = c.lane_busy || s->in_lane;
        if (!s->open) continue;
        ++c.open;
        c.heads += s->head_open;
        c.reading += s->stage == Stage::reading;
        c.answers += s->answer_pending;
        c.stalled += s->body_timed_out;
    }
    return c;
}

struct SessionDelete {
    void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
};
using Session = std::unique_ptr<nghttp2_session, SessionDelete>;

template <class Net>
class Http2Connection : public std::enable_shared_from_this<Http2Connection<Net>> {
public:
    using Stream = BasicStream<Net>;

    Http2Connection(typename Net::Socket socket, std::shared_ptr<const RequestHandler> handler,
                    BasicSlotLease<Net> lease)
        : socket_(std::move(socket)), handler_owner_(std::move(handler)), lease_(std::move(lease)) {}
    Http2Connection(const Http2Connection&) = delete;
    Http2Connection& operator=(const Http2Connection&) = delete;

    void start(std::string_view received);

private:
    bool open_session();
    bool take(const char* data, std::size_t size);
    static void serve_ready(std::shared_ptr<Http2Connection> self);
    static void wait_drained(std::shared_ptr<Http2Connection> self);
    void drop_idle();
    bool read_on();
    void end();
    static asio::awaitable<void> linger(std::shared_ptr<Http2Connection> self);
    bool send_queued();
    void flushed();
    bool send_at_once();
    static asio::awaitable<void> write_then_read(std::shared_ptr<Http2Connection> self);
    asio::awaitable<void> send_rest();
    asio::awaitable<void> flush();
    void flush_later();
    void head_complete(std::int32_t id, Stream& stream);
    class TaskHold;
    asio::awaitable<void> serve_stream(std::int32_t id, TaskHold held);
    asio::awaitable<BodyResult> read_stream_body(std::int32_t id, Stream* stream, BodyTimeLeft time_left);
    bool place_body(Stream& stream);
    void release_place(Stream& stream);
    void serve_later(std::int32_t id, Stream& stream);
    void body_complete(std::int32_t id, Stream& stream);
    void close();
    void submit(std::int32_t id, Stream& stream);
    void update_phase();
    void expire(Phase phase, bool evicted);
    void cut();
    Request request_of(Stream& stream);

    // The stream last found is asked for again by each callback of its frames.
    Stream* find(std::int32_t id) {
        if (last_found_ && last_found_->open && last_found_->id == id) return last_found_;
        if (!session_) return nullptr;
        Stream* stream = static_cast<Stream*>(nghttp2_session_get_stream_user_data(session_.get(), id));
        if (stream) last_found_ = stream;
        return stream;
    }
    Stream& acquire();
    void release_if_done(Stream& stream);
    // A task's claim on a stream, and on the connection: the stream is not reused, nor
    // the connection gone, before the task (or whatever holds the claim) lets go.
    class TaskHold {
    public:
        TaskHold(std::shared_ptr<Http2Connection> connection, Stream& stream)
            : connection_(std::move(connection)), stream_(&stream) {
            ++stream.tasks;
        }
        TaskHold(TaskHold&& other) noexcept
            : connection_(std::move(other.connection_)), stream_(std::exchange(other.stream_, nullptr)) {}
        TaskHold& operator=(TaskHold&&) = delete;
        ~TaskHold() {
            if (!stream_) return;
            --stream_->tasks;
            connection_->release_if_done(*stream_);
        }
        Http2Connection& connection() const { return *connection_; }
        Stream& stream() const { return *stream_; }

    private:
        std::shared_ptr<Http2Connection> connection_;
        Stream* stream_;
    };
    void goaway_after_stalled();
    bool still_ours(std::int32_t id, const Stream& stream) const { return !closed_ && stream.open && stream.id == id; }

    // nghttp2's callbacks; user_data is the connection.
    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user);
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, nghttp2_rcbuf* name, nghttp2_rcbuf* value,
                         std::uint8_t flags, void* user);
    static int on_data_chunk(nghttp2_session*, std::uint8_t flags, std::int32_t id, const std::uint8_t* data,
                             std::size_t len, void* user);
    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user);
    static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t error_code, void* user);
    static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user);
    static ssize_t read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* data_flags, nghttp2_data_source* source, void* user);

    typename Net::Socket socket_;
    WorkerScratch& scratch_ = worker_scratch(socket_.get_executor());
    LogCopy& log_copy_ = scratch_.log;
    typename Net::ReadableWait readable_{socket_};  // the wait once the socket is read dry
    std::shared_ptr<const RequestHandler> handler_owner_;
    const RequestHandler& handler_ = *handler_owner_;
    BasicSlotLease<Net> lease_;
    Nghttp2Memory memory_;  // outlives the session
    Session session_;
    // Every stream object, open or free; before the session goes, their references to
    // its buffers do.
    std::vector<std::unique_ptr<Stream>> pool_;
    std::vector<Stream*> free_;
    Stream* last_found_ = nullptr;  // one of pool_, or null
    std::string out_;
    std::size_t unsent_ = 0;  // where in out_ the socket stopped taking it
    bool writing_ = false;
    bool broken_ = false;  // the peer broke the protocol: the reading ends once the GOAWAY is out
    bool closed_ = false;
    bool held_ = false;             // answers left unsent by a flush: flow control holds them
    bool body_arrived_ = false;     // since the last phase update
    bool answer_progress_ = false;  // answer bytes handed to the session since then
    std::size_t unconsumed_ = 0;    // DATA bytes not yet given back to the connection window
    std::size_t early_bytes_ = 0;
    static constexpr unsigned kDrops = 4;
    bool sent_since_drop_ = false;  // frames packed since the frame buffer was last given back
    unsigned drops_ = 0;            // since drops_since_
    SteadyTime drops_since_{};      // DATA bytes that came before their stream's window opened
};

// A few free objects are kept for the next streams; the rest go.
constexpr std::size_t kFreeStreams = 8;

template <class Net>
auto Http2Connection<Net>::acquire() -> Stream& {
    if (free_.empty()) {
        pool_.push_back(std::make_unique<Stream>());
        return *pool_.back();
    }
    Stream* stream = free_.back();
    free_.pop_back();
    return *stream;
}

template <class Net>
void Http2Connection<Net>::release_if_done(Stream& stream) {
    if (stream.open || stream.tasks > 0) return;
    stream.reset();
    if (free_.size() < kFreeStreams) {
        free_.push_back(&stream);
        return;
    }
    if (last_found_ == &stream) last_found_ = nullptr;
    auto it = std::find_if(pool_.begin(), pool_.end(), [&](const auto& p) { return p.get() == &stream; });
    if (it != pool_.end()) pool_.erase(it);
}

template <class Net>
int Http2Connection<Net>::on_begin_headers(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
        Stream& stream = self->acquire();
        stream.id = frame->hd.stream_id;
        stream.open = true;
        if (nghttp2_session_set_stream_user_data(session, stream.id, &stream) != 0) {
            stream.open = false;
            self->release_if_done(stream);
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        }
    }
    return 0;
}

template <class Net>
int Http2Connection<Net>::on_header(nghttp2_session*, const nghttp2_frame* frame, nghttp2_rcbuf* name,
                                    nghttp2_rcbuf* value, std::uint8_t, void* user) {
    Stream* stream = static_cast<Http2Connection*>(user)->find(frame->hd.stream_id);
    if (!stream || stream->headers_too_large) return 0;
    const std::string_view n = view_of(name), v = view_of(value);
    stream->header_bytes += n.size() + v.size() + 32;  // the HPACK entry overhead
    if (stream->header_bytes > kHeaderLimit) {
        stream->headers_too_large = true;
        stream->drop_fields();
        return 0;
    }
    if (n == ":method") {
        stream->keep(value);
        stream->method = v;
    } else if (n == ":path") {
        stream->keep(value);
        stream->path = v;
    } else if (!n.starts_with(':')) {
        stream->keep(name);
        stream->keep(value);
        stream->headers.push_back({n, v});
    }
    return 0;
}

template <class Net>
int Http2Connection<Net>::on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                                        std::size_t len, void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    self->unconsumed_ += len;
    Stream* stream = self->find(id);
    if (!stream || stream->body_too_large || stream->stage == Stage::answered || stream->stage == Stage::serving)
        return 0;
    // Before it sees our settings a client may send on the default window: kept, and
    // bounded per connection, since such bytes are counted in no budget. More than that
    // window is a client that ignores the settings it has.
    if (stream->stage != Stage::reading && (self->early_bytes_ += len) > kEarlyData)
        return NGHTTP2_ERR_CALLBACK_FAILURE;
    if (stream->body.size() + len > kBodyLimit) {
        stream->body_too_large = true;
        std::string().swap(stream->body);
        if (stream->stage == Stage::reading) self->body_complete(id, *stream);
        return 0;
    }
    stream->body.append(reinterpret_cast<const char*>(data), len);
    if (stream->stage == Stage::reading) self->body_arrived_ = true;
    return 0;
}

template <class Net>
int Http2Connection<Net>::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    const std::int32_t id = frame->hd.stream_id;
    Stream* stream = self->find(id);
    if (!stream) return 0;
    const bool ends = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
        stream->head_open = false;
        stream->remote_ended = ends;
        self->head_complete(id, *stream);
        return 0;
    }
    if (!ends) return 0;
    stream->remote_ended = true;
    if (stream->stage == Stage::reading) self->body_complete(id, *stream);
    return 0;
}

template <class Net>
int Http2Connection<Net>::on_stream_close(nghttp2_session* session, std::int32_t id, std::uint32_t, void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    if (Stream* stream = self->find(id)) {
        const bool stalled = stream->body_timed_out;
        stream->stage = Stage::answered;  // a task still holding it leaves it alone
        stream->hold.reset();
        if (stream->wait) stream->wait->cancel();
        stream->open = false;  // counted nowhere from now on
        nghttp2_session_set_stream_user_data(session, id, nullptr);
        self->release_if_done(*stream);
        // The client reset the last stalled stream before its answer: the GOAWAY that
        // answer would have brought.
        if (stalled) self->goaway_after_stalled();
    }
    return 0;
}

// An answer sent while the request's body is still open: the rest of the body is not
// wanted, and the client learns so from a RST_STREAM with NO_ERROR.
// After the last answer to a timed-out body, the GOAWAY: clients take no frame of a
// stream after it.
template <class Net>
int Http2Connection<Net>::on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    const bool answer_end = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM);
    if (!answer_end) return 0;
    const std::int32_t id = frame->hd.stream_id;
    if (nghttp2_session_get_stream_remote_close(session, id) == 0)
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR);
    auto* self = static_cast<Http2Connection*>(user);
    Stream* stream = self->find(id);
    if (stream && std::exchange(stream->body_timed_out, false)) self->goaway_after_stalled();
    return 0;
}

template <class Net>
void Http2Connection<Net>::goaway_after_stalled() {
    if (count_streams(pool_).stalled > 0) return;
    nghttp2_submit_goaway(session_.get(), NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_.get()),
                          NGHTTP2_NO_ERROR, nullptr, 0);
}

template <class Net>
ssize_t Http2Connection<Net>::read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length,
                                        std::uint32_t* data_flags, nghttp2_data_source*, void* user) {
    Stream* stream = static_cast<Http2Connection*>(user)->find(id);
    if (!stream) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    const std::string_view body = stream->response.body;
    const std::size_t n = std::min(length, body.size() - stream->sent);
    auto* self = static_cast<Http2Connection*>(user);
    std::memcpy(buf, body.data() + stream->sent, n);
    stream->sent += n;
    self->answer_progress_ = self->answer_progress_ || n > 0;
    if (stream->sent == body.size()) {
        *data_flags |= NGHTTP2_DATA_FLAG_EOF;
        stream->answer_pending = false;
    }
    return static_cast<ssize_t>(n);
}

template <class Net>
bool Http2Connection<Net>::open_session() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback2(callbacks, on_header);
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
    // A closed stream goes at once, rather than staying (up to a hundred of them) for
    // priorities that name it: those fall back to the default, which orders nothing
    // this server sends differently.
    nghttp2_option_set_no_closed_streams(options, 1);
    nghttp2_session* session = nullptr;
    const int rv = nghttp2_session_server_new3(&session, callbacks, this, options, memory_.table());
    nghttp2_option_del(options);
    nghttp2_session_callbacks_del(callbacks);
    if (rv != 0) return false;
    session_.reset(session);
    memory_.session_made();
    const std::array<nghttp2_settings_entry, 3> settings{{
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kHttp2MaxStreams},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(kHeaderLimit)},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0},
    }};
    return nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings.data(), settings.size()) == 0 &&
           nghttp2_session_set_local_window_size(session, NGHTTP2_FLAG_NONE, 0, kConnectionWindow) == 0;
}

// The streams' budget goes back and their waits end at once: a task still holding a
// stream finds it no longer ours and lets the connection go.
template <class Net>
void Http2Connection<Net>::close() {
    closed_ = true;
    boost::system::error_code ignored;
    socket_.close(ignored);
    for (const auto& stream : pool_) {
        stream->hold.reset();
        if (stream->wait) stream->wait->cancel();
    }
}

// Ends the connection now, whatever is pending: the GOAWAY goes out only if the socket
// takes it at once.
template <class Net>
void Http2Connection<Net>::cut() {
    if (closed_) return;
    nghttp2_session_terminate_session(session_.get(), NGHTTP2_NO_ERROR);
    if (!writing_) send_queued();
    close();
}

// Sends what the session has queued, as far as the socket takes it at once (the usual
// small answer: no operation to queue and no suspension). False when it took less:
// the rest is in out_ from unsent_ on.
template <class Net>
bool Http2Connection<Net>::send_queued() {
    for (;;) {
        out_.clear();
        unsent_ = 0;
        while (out_.size() < kWriteBatch) {
            const std::uint8_t* data = nullptr;
            const ssize_t len = nghttp2_session_mem_send(session_.get(), &data);
            if (len < 0) {
                close();
                break;
            }
            if (len == 0) break;
            out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
        }
        if (out_.empty() || closed_) return true;
        sent_since_drop_ = true;
        boost::system::error_code ec;
        const std::size_t sent = write_at_once(socket_, asio::buffer(out_), ec);
        if (ec) {
            close();
            return true;
        }
        if (sent < out_.size()) {
            unsent_ = sent;
            return false;
        }
    }
}

// All that was queued is out (or the connection closed): answers still unsent wait
// for the peer's flow-control window.
template <class Net>
void Http2Connection<Net>::flushed() {
    if (!closed_ && !nghttp2_session_want_read(session_.get()) && !nghttp2_session_want_write(session_.get())) close();
    held_ = count_streams(pool_).answers > 0;
    if (!closed_) update_phase();  // the streams just answered may have closed
}

// What send_queued left, then whatever was queued meanwhile. The one writer: the
// caller has set writing_.
template <class Net>
asio::awaitable<void> Http2Connection<Net>::send_rest() {
    auto self = this->shared_from_this();
    update_phase();  // the write phase: a peer that takes nothing meets its limit
    while (!closed_) {
        auto [ec, n] = co_await socket_.async_write_some(asio::buffer(out_) + unsent_, kNoThrow);
        if (ec) {
            close();
            break;
        }
        unsent_ += n;
        lease_.slot().progress(Phase::write);
        if (unsent_ == out_.size() && send_queued()) break;
    }
    writing_ = false;
    flushed();
}

// Sends what the socket takes now. False when the rest needs a writer: writing_ is
// then set, and the caller starts send_rest. One writer at a time; a caller that finds
// one busy leaves the new frames to it.
template <class Net>
bool Http2Connection<Net>::send_at_once() {
    if (writing_ || closed_) return true;
    if (send_queued()) {
        flushed();
        return true;
    }
    writing_ = true;  // from now: out_ holds the rest
    return false;
}

template <class Net>
asio::awaitable<void> Http2Connection<Net>::flush() {
    if (!send_at_once()) co_await send_rest();
}

template <class Net>
void Http2Connection<Net>::flush_later() {
    asio::post(socket_.get_executor(), [self = this->shared_from_this()] {
        asio::co_spawn(
            self->socket_.get_executor(), [self] { return self->flush(); }, asio::detached);
    });
}

// No request in progress: idle; a head begun: head; a body arriving: body; answers
// the peer does not take (socket full, or held by flow control): write.
template <class Net>
void Http2Connection<Net>::update_phase() {
    auto& slot = lease_.slot();
    const StreamCounts streams = count_streams(pool_);
    const Phase phase = streams.heads > 0     ? Phase::head
                        : streams.reading > 0 ? Phase::body
                        : writing_ || held_   ? Phase::write
                        : streams.open == 0   ? Phase::idle
                                              : Phase::busy;
    const bool progress =
        (phase == Phase::body && body_arrived_) || (phase == Phase::write && answer_progress_) || phase == Phase::idle;
    if (!slot.enter(phase) && progress) slot.touch();
    body_arrived_ = answer_progress_ = false;
}

// A limit ran out: a stalled body ends its requests with the body-read error, then the
// connection (GOAWAY first); answers the peer does not take, or an eviction, end it at
// once; otherwise the connection just ends with a GOAWAY.
template <class Net>
void Http2Connection<Net>::expire(Phase phase, bool evicted) {
    if (closed_) return;
    if (evicted || phase == Phase::write) {
        cut();
        return;
    }
    if (phase == Phase::body) {
        for (const auto& stream : pool_) {
            if (!stream->open || stream->stage != Stage::reading) continue;
            stream->body_timed_out = true;
            body_complete(stream->id, *stream);
        }
        // The GOAWAY follows their answers (on_frame_send).
    } else {
        nghttp2_session_terminate_session(session_.get(), NGHTTP2_NO_ERROR);
    }
    update_phase();
    flush_later();
}

std::string_view decimal(std::array<char, 24>& digits, std::size_t n) {
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), n).ptr;
    return {digits.data(), static_cast<std::size_t>(end - digits.data())};
}

// nghttp2 copies the fields (no NO_COPY flag), so they may name this call's texts.
template <class Net>
void Http2Connection<Net>::submit(std::int32_t id, Stream& stream) {
    std::array<char, 24> status_digits, length_digits;
    auto field = [](std::string_view name, std::string_view value) {
        return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                          NGHTTP2_NV_FLAG_NONE};
    };
    const std::array<nghttp2_nv, 4> fields{field(":status", decimal(status_digits, stream.response.status)),
                                           field("content-type", stream.response.content_type),
                                           field("content-length", decimal(length_digits, stream.response.body.size())),
                                           field("date", http_date_now())};
    nghttp2_data_provider provider{};
    provider.read_callback = read_body;
    const bool with_body = !stream.head_only && !stream.response.body.empty();
    if (nghttp2_submit_response(session_.get(), id, fields.data(), fields.size(), with_body ? &provider : nullptr) !=
        0) {
        nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
    } else if (with_body) {
        stream.answer_pending = true;
    }
}

template <class Net>
BodyResult stream_body(BasicStream<Net>& stream) {
    if (stream.body_too_large) return std::unexpected(std::string(kBodyTooLarge));
    if (stream.body_timed_out)
        return std::unexpected(boost::system::error_code(boost::beast::error::timeout).message());
    return std::move(stream.body);
}

// The declared length, when there is one that reads as a number.
template <class Net>
std::optional<std::size_t> content_length(const BasicStream<Net>& stream) {
    for (const auto& [n, v] : stream.headers) {
        if (!ascii_iequals("content-length", n)) continue;
        std::size_t value = 0;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
        if (ec == std::errc() && end == v.data() + v.size()) return value;
        return std::nullopt;
    }
    return std::nullopt;
}

template <class Net>
Request Http2Connection<Net>::request_of(Stream& stream) {
    return Request{
        .method = stream.method,
        .target = stream.path,
        .header = [&stream](std::string_view name) -> std::optional<std::string_view> {
            for (const auto& [n, v] : stream.headers)
                if (ascii_iequals(n, name)) return v;
            return std::nullopt;
        },
        .read_body = {},
        .log_copy = &log_copy_,
        .connection = lease_.trust_handle(),
    };
}

// Posted, so that it runs neither inside an nghttp2 callback nor inside a loop over
// the streams.
template <class Net>
void Http2Connection<Net>::serve_later(std::int32_t id, Stream& stream) {
    // The claim goes to the task, which keeps it to its end.
    asio::post(socket_.get_executor(), [held = TaskHold(this->shared_from_this(), stream), id]() mutable {
        auto executor = held.connection().socket_.get_executor();
        asio::co_spawn(
            executor,
            [held = std::move(held), id]() mutable {
                Http2Connection& connection = held.connection();
                return connection.serve_stream(id, std::move(held));
            },
            asio::detached);
    });
}

// The body is in (or will not be): its route goes on.
template <class Net>
void Http2Connection<Net>::body_complete(std::int32_t, Stream& stream) {
    stream.stage = Stage::serving;
    if (stream.wait) stream.wait->wake();
}

// The request head is in. Answers at once, inside the callback, when the handler does
// (from the head, or the whole body when it is in; nghttp2 queues the answer, the read
// loop sends it). Otherwise a task waits for the budget and opens the stream's window.
template <class Net>
void Http2Connection<Net>::head_complete(std::int32_t id, Stream& stream) {
    stream.head_only = stream.method == "HEAD";
    std::optional<Response> answer;
    if (stream.headers_too_large) {
        answer = text_response(431, "Request header fields too large");
    } else {
        // A body already whole (or none) is checked here: no task for a forged one.
        const bool whole = stream.remote_ended && !stream.body_too_large;
        answer = handler_.answer_at_once(request_of(stream), whole ? &stream.body : nullptr);
    }
    if (!answer && (stream.remote_ended || place_body(stream))) {
        serve_later(id, stream);
        return;
    }
    if (!answer) {
        nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
        stream.stage = Stage::answered;
        std::string().swap(stream.body);
        stream.drop_fields();
        return;
    }
    stream.stage = Stage::answered;
    std::string().swap(stream.body);
    stream.drop_fields();
    stream.response = std::move(*answer);
    submit(id, stream);
}

// The handler serves the request as a task of its own; its answer goes out unless the
// stream has gone meanwhile.
template <class Net>
asio::awaitable<void> Http2Connection<Net>::serve_stream(std::int32_t id, TaskHold held) {
    Stream* stream = &held.stream();
    if (!still_ours(id, *stream)) {
        release_place(*stream);
        co_return;
    }
    Request request = request_of(*stream);
    request.read_body = [this, id, stream](BodyTimeLeft time_left) { return read_stream_body(id, stream, time_left); };
    Response response = co_await handler_.serve(request);
    stream->hold.reset();
    release_place(*stream);
    if (!still_ours(id, *stream)) co_return;  // the client reset the stream or left
    stream->response = std::move(response);
    submit(id, *stream);
    update_phase();
    co_await flush();
}

// Where a body that is still to come will be read: on the connection's allowance when
// it is declared small and that is free, otherwise after a wait for the budget, which
// only kWaitingStreams of the connection's streams may do at once. False: refused.
template <class Net>
bool Http2Connection<Net>::place_body(Stream& stream) {
    const auto declared = content_length(stream);
    if (declared && *declared > kBodyLimit) return true;  // refused unread by its route
    const StreamCounts streams = count_streams(pool_);
    if (declared && *declared <= kSmallBody && !streams.lane_busy) {
        stream.in_lane = true;
        return true;
    }
    if (streams.queued >= kWaitingStreams) return false;
    stream.queued = true;
    return true;
}

template <class Net>
void Http2Connection<Net>::release_place(Stream& stream) {
    stream.in_lane = stream.queued = false;
}

// A body on the connection's allowance is read at once; any other first sets its
// length (the limit when undeclared) and its head's size aside from the budget. Then
// the stream's window opens for the body. Waiting and reading end at the deadline, at
// the stream's end and at the connection's close.
template <class Net>
asio::awaitable<BodyResult> Http2Connection<Net>::read_stream_body(std::int32_t id, Stream* stream,
                                                                   BodyTimeLeft time_left) {
    const auto declared = content_length(*stream);
    if (declared && *declared > kBodyLimit) stream->body_too_large = true;
    if (stream->remote_ended || stream->body_too_large || !still_ours(id, *stream)) co_return stream_body(*stream);
    BasicRequestWait<Net> wait(socket_.get_executor(), lease_.slot().now() + time_left);
    stream->wait = &wait;
    struct Unlisted {
        Stream& stream;
        ~Unlisted() { stream.wait = nullptr; }
    } unlisted{*stream};
    const std::size_t bytes = declared ? *declared : kBodyLimit;
    if (!stream->in_lane) {
        stream->stage = Stage::waiting;
        std::optional<BodyBudget::Hold> hold = co_await wait.budget(lease_.hub().budget, bytes + stream->header_bytes);
        stream->queued = false;  // counted in the budget from now on
        if (stream->stage == Stage::waiting) stream->stage = Stage::serving;
        if (!still_ours(id, *stream)) co_return std::unexpected(std::string("stream closed"));
        if (!hold) co_return std::unexpected(std::string(kBodyPastDeadline));
        stream->hold = std::move(*hold);
    }
    // Its whole length at once, not twice that while the body grows by doubling.
    if (declared) stream->body.reserve(*declared);
    if (!stream->remote_ended && !stream->body_too_large) {
        stream->stage = Stage::reading;
        lease_.slot().enter(Phase::body);
        lease_.slot().touch();
        nghttp2_submit_window_update(session_.get(), NGHTTP2_FLAG_NONE, id, static_cast<std::int32_t>(bytes + 1));
        update_phase();
        co_await flush();
        const bool complete = co_await wait.until_woken();
        if (!still_ours(id, *stream)) co_return std::unexpected(std::string("stream closed"));
        if (!complete) {
            stream->stage = Stage::serving;
            update_phase();
            co_return std::unexpected(std::string(kBodyPastDeadline));
        }
    }
    stream->stage = Stage::serving;
    co_return stream_body(*stream);
}

// The read loop runs in plain handlers: between reads the connection holds no
// coroutine, only its wait for readability.
template <class Net>
void Http2Connection<Net>::start(std::string_view received) {
    lease_.slot().expire = [this](Phase phase, bool evicted) { expire(phase, evicted); };
    if (!open_session()) {
        close();
        return;
    }
    if (take(received.data(), received.size())) serve_ready(this->shared_from_this());
}

// Feeds the bytes to the session and sends its answers. True when the loop reads on;
// otherwise a writer reads on once the socket has taken the answers, or the connection ends.
template <class Net>
bool Http2Connection<Net>::take(const char* data, std::size_t size) {
    // nghttp2 takes what it needs of the bytes at once: they may be borrowed.
    const ssize_t used = nghttp2_session_mem_recv(session_.get(), reinterpret_cast<const std::uint8_t*>(data), size);
    if (used >= 0 && unconsumed_ > 0) {
        nghttp2_session_consume_connection(session_.get(), unconsumed_);
        unconsumed_ = 0;
    }
    update_phase();
    broken_ = used < 0;
    // Also sends the GOAWAY when the peer broke the protocol. A task only when the
    // socket takes less than all.
    if (!send_at_once()) {
        asio::co_spawn(socket_.get_executor(), write_then_read(this->shared_from_this()), asio::detached);
        return false;
    }
    return read_on();
}

template <class Net>
asio::awaitable<void> Http2Connection<Net>::write_then_read(std::shared_ptr<Http2Connection> self) {
    co_await self->send_rest();
    if (self->read_on()) serve_ready(std::move(self));
}

// After a batch's answers: whether the session wants more, or the connection ends.
template <class Net>
bool Http2Connection<Net>::read_on() {
    if (!broken_ && !closed_ &&
        (nghttp2_session_want_read(session_.get()) || nghttp2_session_want_write(session_.get())))
        return true;
    end();
    return false;
}

// Reads what has arrived and takes it, until the socket is empty.
template <class Net>
void Http2Connection<Net>::serve_ready(std::shared_ptr<Http2Connection> self) {
    auto& buffer = self->scratch_.read;
    for (;;) {
        boost::system::error_code ec;
        const std::size_t n = self->socket_.read_some(asio::buffer(buffer), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) break;
        if (ec) {
            self->end();
            return;
        }
        // On until the socket would block, after a short read too: the client's end may
        // have come with its last bytes, and then no readiness follows.
        if (!self->take(buffer.data(), n)) return;
    }
    wait_drained(std::move(self));
}

// While the connection waits for its peer with nothing being sent, the frame buffer's
// pages need not stay resident, nor the blocks and stream objects kept for the next
// requests: they are given back, at most kDrops times a second (a busy connection would
// otherwise pay a system call, a page fault and its allocations again per batch).
template <class Net>
void Http2Connection<Net>::drop_idle() {
    if (writing_ || closed_ || !sent_since_drop_) return;
    const SteadyTime now = lease_.slot().now();
    if (now - drops_since_ >= std::chrono::seconds(1)) {
        drops_since_ = now;
        drops_ = 0;
    }
    if (drops_ == kDrops) return;
    ++drops_;
    sent_since_drop_ = false;
    memory_.drop_idle();
    for (Stream* stream : free_) {
        if (last_found_ == stream) last_found_ = nullptr;
        std::erase_if(pool_, [&](const auto& p) { return p.get() == stream; });
    }
    free_.clear();
    if (out_.capacity() > 0) std::string().swap(out_);
}

template <class Net>
void Http2Connection<Net>::wait_drained(std::shared_ptr<Http2Connection> self) {
    self->drop_idle();
    auto& wait = self->readable_;
    wait.start(std::move(self), [](std::shared_ptr<void> owner, const boost::system::error_code& ec) {
        auto self = std::static_pointer_cast<Http2Connection>(std::move(owner));
        if (ec) {
            self->end();
            return;
        }
        serve_ready(std::move(self));
    });
}

// The reading is over: unless the connection is closed already, what the client still
// sends is read and dropped first, so that the GOAWAY is not lost to a reset caused by
// unread input.
template <class Net>
void Http2Connection<Net>::end() {
    if (closed_) return;
    asio::co_spawn(socket_.get_executor(), linger(this->shared_from_this()), asio::detached);
}

template <class Net>
asio::awaitable<void> Http2Connection<Net>::linger(std::shared_ptr<Http2Connection> self) {
    self->lease_.slot().expire = [raw = self.get()](Phase, bool) { raw->close(); };
    co_await linger_close<Net>(self->socket_, self->lease_.slot());
    self->close();
}

}  // namespace

template <class Net>
void serve_http2(typename Net::Socket socket, std::string_view received, std::shared_ptr<const RequestHandler> handler,
                 BasicSlotLease<Net> lease) {
    std::make_shared<Http2Connection<Net>>(std::move(socket), std::move(handler), std::move(lease))->start(received);
}

template void serve_http2<InstanceNet>(InstanceNet::Socket, std::string_view, std::shared_ptr<const RequestHandler>,
                                       BasicSlotLease<InstanceNet>);

}  // namespace orvik
