#include "service/hub/handlers.h"

#include <utility>

#include "service/hub/params.h"
#include "service/hub/run_blocking.h"

namespace orvik {

namespace {

// An accepted request marks its connection as the app's, before its operation runs:
// a connection busy in a long start is not one to close for a newcomer.
bool authenticated(const RouteContext& context, const SignedInputs& in, std::string_view body) {
    if (verify_request(context.auth, in.timestamp, in.signature, body) != Verdict::accepted) return false;
    in.connection.trust();
    return true;
}

Response unauthorized() { return text_response(401, "Unauthorized"); }
Response invalid_body() { return text_response(400, "Invalid JSON body"); }

}  // namespace

std::optional<Response> refuse_before_body(const RouteContext& context, SignedInputs inputs) {
    // Looks at the timestamp and signature alone; nullopt means only that the body is worth
    // reading, not that the request is accepted.
    if (precheck_request(context.auth, inputs.timestamp, inputs.signature) == Verdict::accepted) return std::nullopt;
    return unauthorized();
}

std::optional<Response> refuse_with_body(const RouteContext& context, SignedInputs inputs, std::string_view body) {
    // Shares the handlers' check, so success here already marks the connection.
    if (authenticated(context, inputs, body)) return std::nullopt;
    return unauthorized();
}

boost::asio::awaitable<Response> handle_start(const RouteContext& context, SignedInputs inputs, std::string body) {
    // Authentication precedes parsing, so an unsigned request with a broken body gets 401, not
    // 400.
    if (!authenticated(context, inputs, body)) co_return unauthorized();
    auto params = read_start_params(body);
    if (!params) co_return invalid_body();
    // Named, not a temporary inside the co_await: GCC 12 mishandles those.
    auto job = [start = context.operations.start_core, p = std::move(*params)]() mutable {
        return start(std::move(p.path), std::move(p.arg), std::move(p.home_dir));
    };
    JobOutcome outcome = co_await run_blocking(context.blocking, "start", std::move(job));
    // Status 200 either way: the text alone tells the client whether the start worked, and a
    // failure of the job itself travels as text too.
    co_return text_response(200, outcome ? std::move(*outcome) : std::move(outcome.error()));
}

Response handle_stop(const RouteContext& context, SignedInputs inputs) {
    // There is no body on this route, so the signature is checked against an empty one.
    if (!authenticated(context, inputs, {})) return unauthorized();
    // Runs on the calling thread and holds it until the core has exited.
    return text_response(200, context.operations.stop_core());
}

Response handle_logs(const RouteContext& context, SignedInputs inputs, LogCopy* copy) {
    if (!authenticated(context, inputs, {})) return unauthorized();
    LogCopy once;  // for a request that comes without its worker's copy
    // The text is held by shared pointer, so the answer stays valid after the local copy is gone.
    return Response{200, kTextPlain, ResponseBody::shared(context.operations.log_snapshot(copy ? *copy : once))};
}

boost::asio::awaitable<Response> handle_set_priority(const RouteContext& context, SignedInputs inputs,
                                                     std::string body) {
    if (!authenticated(context, inputs, body)) co_return unauthorized();
    auto params = read_priority_params(body);
    if (!params) co_return invalid_body();
    // The job owns its function and parameters, and is mutable so that it can move the name out
    // when run.
    auto job = [set = context.operations.set_process_priority, p = std::move(*params)]() mutable {
        return set(std::move(p.process_name), p.enable);
    };
    JobOutcome outcome = co_await run_blocking(context.blocking, "set_priority", std::move(job));
    if (!outcome) co_return text_response(500, std::move(outcome.error()));
    // Unlike start, the outcome shows in the status: empty text becomes 200 with "OK", any other
    // text a 500 that carries it.
    if (outcome->empty()) co_return text_response(200, "OK");
    co_return text_response(500, std::move(*outcome));
}

}  // namespace orvik
