/*
 * Performs one request over cleartext HTTP/2, with nghttp2 doing the framing and TcpStream the
 * transport. send_http2 queues the settings and the request, then alternates between flushing
 * nghttp2's output and feeding it received bytes. During those calls nghttp2 runs the callbacks,
 * which share one Exchange through the user pointer: they write to the socket, supply the request
 * body, collect the response and note when the stream closes. That last flag ends the loop.
 */
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "http_request.h"
#include "tcp_stream.h"

namespace orvik::ctl {
namespace {

struct Exchange {
    TcpStream* stream = nullptr;
    const HttpRequest* request = nullptr;
    std::size_t body_sent = 0;
    HttpResponse response;
    bool closed = false;
    // Holds the socket's error text, since a callback can return only a numeric code to nghttp2.
    std::string failure;
};

ssize_t send_cb(nghttp2_session*, const uint8_t* data, size_t length, int, void* user) {
    auto* x = static_cast<Exchange*>(user);
    if (auto r = x->stream->write_all(std::string_view(reinterpret_cast<const char*>(data), length)); !r) {
        x->failure = r.error();
        return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    // write_all either sends the whole block or fails, so a partial count never has to be
    // reported.
    return static_cast<ssize_t>(length);
}

int header_cb(nghttp2_session*, const nghttp2_frame*, const uint8_t* name, size_t namelen, const uint8_t* value,
              size_t valuelen, uint8_t, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const std::string_view n(reinterpret_cast<const char*>(name), namelen);
    const std::string v(reinterpret_cast<const char*>(value), valuelen);
    // nghttp2 calls this once per header field. The status arrives as the pseudo-header ":status",
    // and names are lower case in HTTP/2, so exact comparison is enough.
    if (n == ":status") x->response.status = std::atoi(v.c_str());
    if (n == "date") x->response.date = v;
    return 0;
}

int data_cb(nghttp2_session*, uint8_t, int32_t, const uint8_t* data, size_t len, void* user) {
    static_cast<Exchange*>(user)->response.body.append(reinterpret_cast<const char*>(data), len);
    return 0;
}

int close_cb(nghttp2_session*, int32_t, uint32_t, void* user) {
    static_cast<Exchange*>(user)->closed = true;
    return 0;
}

// nghttp2 calls this repeatedly to pull the body, with length as the room in buf. A body of 20000
// bytes with room for 16384 goes out as 16384 and then 3616, if the room stays the same. The EOF
// flag accompanies the last piece and ends the request's side of the stream.
ssize_t body_cb(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags, nghttp2_data_source*,
                void* user) {
    auto* x = static_cast<Exchange*>(user);
    const std::string& body = x->request->body;
    const std::size_t n = std::min(length, body.size() - x->body_sent);
    std::copy_n(body.data() + x->body_sent, n, buf);
    x->body_sent += n;
    if (x->body_sent == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
}

// The result only points into both strings, so they must outlive it; a temporary passed here would
// leave dangling pointers. The const_cast serves the C struct's field types.
nghttp2_nv header(const std::string& name, const std::string& value) {
    return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                      NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

std::expected<HttpResponse, std::string> send_http2(const std::string& host, const std::string& port,
                                                    const HttpRequest& request) {
    auto stream = TcpStream::connect(host, port);
    if (!stream) return std::unexpected(stream.error());
    Exchange x;
    x.stream = &*stream;
    x.request = &request;

    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_send_callback(callbacks, send_cb);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, header_cb);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, data_cb);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, close_cb);
    nghttp2_session* raw = nullptr;
    nghttp2_session_client_new(&raw, callbacks, &x);
    // The session has its own copy of the callbacks, so the table can go at once.
    nghttp2_session_callbacks_del(callbacks);
    const std::unique_ptr<nghttp2_session, decltype(&nghttp2_session_del)> session(raw, &nghttp2_session_del);

    // The client's connection preface must include a SETTINGS frame, even an empty one, ahead of
    // the request.
    nghttp2_submit_settings(session.get(), NGHTTP2_FLAG_NONE, nullptr, 0);
    const std::string scheme = "http", authority = host + ":" + port, length = std::to_string(request.body.size());
    // These are named variables because the header entries keep pointers to them until
    // nghttp2_submit_request copies the fields.
    const std::string m = ":method", s = ":scheme", a = ":authority", p = ":path", cl = "content-length",
                      ts = "x-timestamp", sig = "x-signature";
    // Pseudo-headers must come before the ordinary fields.
    std::vector<nghttp2_nv> headers = {header(m, request.method), header(s, scheme), header(a, authority),
                                       header(p, request.path), header(cl, length)};
    if (request.timestamp) headers.push_back(header(ts, *request.timestamp));
    if (request.signature) headers.push_back(header(sig, *request.signature));
    nghttp2_data_provider provider{};
    provider.read_callback = body_cb;
    // Without a provider the HEADERS frame itself ends the request, so an empty body sends no DATA
    // frame.
    if (nghttp2_submit_request(session.get(), nullptr, headers.data(), headers.size(),
                               request.body.empty() ? nullptr : &provider, nullptr) < 0) {
        return std::unexpected(std::string("cannot submit the HTTP/2 request"));
    }

    char buffer[16384];
    while (!x.closed) {
        // Flushing before each read matters: the first pass sends the request, and later ones send
        // the acknowledgements and window updates that received frames called for. Reading first
        // would wait for a server that has nothing to answer.
        if (nghttp2_session_send(session.get()) != 0) {
            return std::unexpected(x.failure.empty() ? std::string("HTTP/2 send failed") : x.failure);
        }
        auto n = stream->read_some(buffer, sizeof buffer);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return std::unexpected(std::string("connection closed before the answer was complete"));
        if (nghttp2_session_mem_recv(session.get(), reinterpret_cast<const uint8_t*>(buffer), *n) < 0) {
            return std::unexpected(std::string("malformed HTTP/2 answer"));
        }
    }
    return x.response;
}

}  // namespace orvik::ctl
