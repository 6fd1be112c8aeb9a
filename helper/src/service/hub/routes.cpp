#include "service/hub/routes.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "orvik_version.h"
#include "service/hub/handlers.h"
#include "service/hub/route_inputs.h"

namespace orvik {

namespace {

enum class MethodRule { any, get, post };
enum class Action { ping, start, stop, logs, set_priority, version };

struct RouteEntry {
    std::string_view segment;
    MethodRule method;
    bool signed_headers;
    bool reads_body;
    Action action;
};

constexpr std::array<RouteEntry, 6> kRoutes{{
    {"ping", MethodRule::any, false, false, Action::ping},
    {"start", MethodRule::post, true, true, Action::start},
    {"stop", MethodRule::post, true, false, Action::stop},
    {"logs", MethodRule::get, true, false, Action::logs},
    {"set_priority", MethodRule::post, true, true, Action::set_priority},
    {"version", MethodRule::get, false, false, Action::version},
}};

constexpr std::string_view kNotAllowed = "HTTP method not allowed";

// Why a route declined; "not found" is no value at all. The common text is a literal,
// so that passing over routes of the other method allocates nothing.
struct Mismatch {
    unsigned status;
    std::string_view fixed;  // the text, unless empty
    std::string built;       // the text otherwise
    std::string text() && { return fixed.empty() ? std::move(built) : std::string(fixed); }
};

bool method_allowed(MethodRule rule, std::string_view method) {
    switch (rule) {
        case MethodRule::get: return method == "GET";
        case MethodRule::post: return method == "POST";
        case MethodRule::any: break;
    }
    return true;
}

// Of an earlier and a later mismatch: the one that is not 405, else the higher
// status, else the earlier one.
void prefer(std::optional<Mismatch>& kept, Mismatch later) {
    if (!kept) {
        kept = std::move(later);
        return;
    }
    const bool kept_405 = kept->status == 405;
    const bool later_405 = later.status == 405;
    if (kept_405 != later_405) {
        if (kept_405) kept = std::move(later);
        return;
    }
    if (later.status > kept->status) kept = std::move(later);
}

// Which helper runs, asked without a key: the release and the core it starts. Both are
// built in and need no escaping (digits, dots, lower-case hex).
std::string version_json(std::string_view core_digest) {
    return "{\"version\":\"" + std::string(VERSION) + "\",\"core_sha256\":\"" + std::string(core_digest) + "\"}";
}

Mismatch invalid_header(std::string_view name) {
    return {400, {}, "Invalid request header \"" + std::string(name) + "\""};
}

// The signing headers: absent is fine here (authentication refuses it), unusable is not.
std::optional<Mismatch> signed_inputs(const Request& request, SignedInputs& inputs) {
    if (auto ts = request.header("X-Timestamp")) {
        if (!is_visible_ascii(*ts)) return invalid_header("X-Timestamp");
        inputs.timestamp = parse_timestamp(*ts);
        if (!inputs.timestamp) return invalid_header("X-Timestamp");
    }
    if (auto sig = request.header("X-Signature")) {
        if (!is_visible_ascii(*sig)) return invalid_header("X-Signature");
        inputs.signature = *sig;
    }
    return std::nullopt;
}

// The answer of a route that reads no body.
Response run_plain_action(const RouteContext& context, Action action, SignedInputs inputs, LogCopy* log_copy) {
    switch (action) {
        case Action::ping: return Response{200, kTextUtf8, ResponseBody::lasting(context.core_digest)};
        case Action::stop: return handle_stop(context, inputs);
        case Action::logs: return handle_logs(context, inputs, log_copy);
        case Action::version: return Response{200, kJson, version_json(context.core_digest)};
        case Action::start:
        case Action::set_priority: break;
    }
    return text_response(500, "");
}

boost::asio::awaitable<Response> run_action(const RouteContext& context, Action action, SignedInputs inputs,
                                            std::string body, LogCopy* log_copy) {
    switch (action) {
        case Action::start: co_return co_await handle_start(context, inputs, std::move(body));
        case Action::set_priority: co_return co_await handle_set_priority(context, inputs, std::move(body));
        case Action::ping:
        case Action::stop:
        case Action::logs:
        case Action::version: break;
    }
    co_return run_plain_action(context, action, inputs, log_copy);
}

// A pass over the table, resumable after a route that declines on its body.
struct Walk {
    std::size_t next = 0;
    std::optional<Mismatch> kept;
    SignedInputs inputs;
};

// The next route whose method, segment and signing headers fit, or none; the routes
// passed over leave their mismatches in `walk`.
const RouteEntry* next_fitting_route(const Request& request, std::string_view segment, Walk& walk) {
    while (walk.next < kRoutes.size()) {
        const RouteEntry& route = kRoutes[walk.next++];
        if (!method_allowed(route.method, request.method)) {
            prefer(walk.kept, {405, kNotAllowed, {}});
            continue;
        }
        if (segment != route.segment) continue;
        walk.inputs = SignedInputs{};
        walk.inputs.connection = request.connection;
        if (route.signed_headers) {
            if (auto bad = signed_inputs(request, walk.inputs)) {
                prefer(walk.kept, std::move(*bad));
                continue;
            }
        }
        return &route;
    }
    return nullptr;
}

// Routes 2 to 5 split GET and POST between them, so some route always declined.
Response declined(std::optional<Mismatch>& kept) {
    return text_response(kept ? kept->status : 405, kept ? std::move(*kept).text() : std::string(kNotAllowed));
}

}  // namespace

std::optional<Response> route_at_once(const RouteContext& context, const Request& request, const std::string* body) {
    Walk walk;
    const RouteEntry* route = next_fitting_route(request, first_path_segment(request.target), walk);
    if (!route) return declined(walk.kept);
    if (route->reads_body) {
        std::optional<Response> refused = refuse_before_body(context, walk.inputs);
        if (!refused && body) refused = refuse_with_body(context, walk.inputs, *body);
        return refused;
    }
    return run_plain_action(context, route->action, walk.inputs, request.log_copy);
}

boost::asio::awaitable<Response> control_routes(const RouteContext& context, Request& request) {
    const std::string_view segment = first_path_segment(request.target);
    Walk walk;
    while (const RouteEntry* route = next_fitting_route(request, segment, walk)) {
        std::string body;
        if (route->reads_body) {
            if (auto refused = refuse_before_body(context, walk.inputs)) co_return std::move(*refused);
            BodyResult read = co_await request.read_body(time_to_refusal(context.auth, *walk.inputs.timestamp));
            if (!read) {
                // Past its deadline the request is refused as its signature check would.
                if (read.error() == kBodyPastDeadline)
                    if (auto refused = refuse_before_body(context, walk.inputs)) co_return std::move(*refused);
                prefer(walk.kept, {400, {}, "Request body read error: " + read.error()});
                continue;
            }
            body = std::move(*read);
        }
        co_return co_await run_action(context, route->action, walk.inputs, std::move(body), request.log_copy);
    }
    co_return declined(walk.kept);
}

std::optional<Response> ControlRoutes::answer_at_once(const Request& request, const std::string* body) const {
    return route_at_once(context_, request, body);
}

// No frame of its own: the routes' coroutine is the one awaited.
boost::asio::awaitable<Response> ControlRoutes::serve(Request& request) const {
    return control_routes(context_, request);
}

}  // namespace orvik
