#pragma once
// The route table of the control API and the answer to a request that no route takes.
#include <boost/asio/awaitable.hpp>

#include "service/hub/control_api.h"
#include "service/hub/request.h"
#include "service/hub/response.h"

namespace orvik {

// Tries "ping", "start", "stop", "logs" and "set_priority" in that order; always
// yields exactly one answer.
boost::asio::awaitable<Response> control_routes(const ControlApi& api, Request& request);

}  // namespace orvik
