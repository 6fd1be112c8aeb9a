#pragma once
// What answers the requests, as the HTTP layer knows it: the one thing it is given of the
// layer above. Whoever accepts a connection hands it one handler, shared by the
// connections it serves and kept alive by each while it lasts (so an answer may view
// text the handler owns). The connections of both protocols ask it at most twice per
// request: two indirect calls, nothing per byte.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "service/http/request.h"
#include "service/http/response.h"

namespace orvik {

class RequestHandler {
public:
    virtual ~RequestHandler() = default;

    // The answer without suspending, when the head decides it (the request reads no
    // body, or is refused before its body is read), or `body` does (the whole body,
    // where the protocol layer has it already; null otherwise); nothing when the
    // request must be served (serve gives its answer). Lets the protocol layers answer
    // inside a read's handler, and leave a refused body unbuffered. It may be asked
    // again for the same request before serve: declining must change nothing.
    virtual std::optional<Response> answer_at_once(const Request& request, const std::string* body) const = 0;

    // Serves the request, reading its body through `request.read_body` if it needs it;
    // always yields exactly one answer. Runs on the connection's executor; `request`
    // and its views stay valid until it completes.
    virtual boost::asio::awaitable<Response> serve(Request& request) const = 0;

protected:
    RequestHandler() = default;
    RequestHandler(const RequestHandler&) = default;
    RequestHandler& operator=(const RequestHandler&) = default;
};

}  // namespace orvik
