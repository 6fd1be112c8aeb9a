#pragma once
// The four signed routes' handlers: authenticate, read the body where there is one,
// call the core operation, and turn its text into the answer. They never decline.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "service/hub/route_context.h"
#include "service/http/request.h"
#include "service/http/response.h"

namespace orvik {

struct SignedInputs {
    std::optional<std::uint64_t> timestamp;
    std::optional<std::string_view> signature;
    // Marked as the app's once a request of it is accepted; may be empty.
    ConnectionTrust connection{};
};

// For "start" and "set_priority", before their body is read: the 401 answer when the
// request cannot pass authentication whatever its body, so that an unsigned or stale
// request's body is never buffered.
std::optional<Response> refuse_before_body(const RouteContext& context, SignedInputs inputs);
// The same once the whole body is known: the 401 answer when its signature fails. The
// handler checks again when it runs (an accepted request logs nothing either time).
std::optional<Response> refuse_with_body(const RouteContext& context, SignedInputs inputs, std::string_view body);

boost::asio::awaitable<Response> handle_start(const RouteContext& context, SignedInputs inputs, std::string body);
Response handle_stop(const RouteContext& context, SignedInputs inputs);
// `copy`: the worker's copy of the output log, or null.
Response handle_logs(const RouteContext& context, SignedInputs inputs, LogCopy* copy);
boost::asio::awaitable<Response> handle_set_priority(const RouteContext& context, SignedInputs inputs,
                                                     std::string body);

}  // namespace orvik
