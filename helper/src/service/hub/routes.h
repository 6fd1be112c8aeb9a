#pragma once
// The route table of the control API and the answer to a request that no route takes;
// ControlRoutes hands them to the HTTP layer as its request handler.
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "service/hub/route_context.h"
#include "service/http/request.h"
#include "service/http/request_handler.h"
#include "service/http/response.h"

namespace orvik {

// Tries "ping", "start", "stop", "logs", "set_priority" and "version" in that order;
// always yields exactly one answer.
boost::asio::awaitable<Response> control_routes(const RouteContext& context, Request& request);

// The same answer without suspending, when the route that takes the request reads no
// body or refuses it before reading one, or refuses `body` (the whole body, where the
// protocol layer has it already); nothing when the route must run (then control_routes
// gives the answer). Lets the protocol layers skip the coroutine for "ping", "stop",
// "logs", "version" and the refusals, and leave a refused body unbuffered.
std::optional<Response> route_at_once(const RouteContext& context, const Request& request,
                                      const std::string* body = nullptr);

// The routes over one context, as the connections ask for them.
class ControlRoutes final : public RequestHandler {
public:
    explicit ControlRoutes(RouteContext context) : context_(std::move(context)) {}

    std::optional<Response> answer_at_once(const Request& request, const std::string* body) const override;
    boost::asio::awaitable<Response> serve(Request& request) const override;

private:
    RouteContext context_;
};

}  // namespace orvik
