#pragma once
// Cleartext HTTP/2 (prior knowledge) served by an nghttp2 server session. A stream whose
// request handler answers at once is answered inside nghttp2's callbacks; any other is
// served as its own task on the connection's executor.
#include <memory>
#include <string_view>

#include "service/http/connection_slot.h"
#include "service/http/request_handler.h"

namespace orvik {

inline constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
inline constexpr unsigned kHttp2MaxStreams = 100;

// Takes the connection over and returns; it goes on in handlers on the socket's
// executor. `received` holds the bytes already read from the socket, the preface first
// (used before this returns). The socket is in non-blocking mode, on a single-threaded
// io_context's executor: the session, the streams and the worker's scratch are used by
// one handler at a time, unguarded. Between reads the connection holds no coroutine.
// Streams start with no flow-control window: a stream whose body is read gets a window
// of the body's length (the limit when it declares none), plus one byte to tell an
// oversized body, once the body budget has set that much aside.
template <class Net>
void serve_http2(typename Net::Socket socket, std::string_view received, std::shared_ptr<const RequestHandler> handler,
                 BasicSlotLease<Net> lease);

}  // namespace orvik
