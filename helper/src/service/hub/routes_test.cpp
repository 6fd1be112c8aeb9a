#include "service/hub/routes.h"

#include "orvik_version.h"

#include <gtest/gtest.h>

#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "service/hub/test_support.h"
#include "support/ascii_case.h"
#include "support/hex.h"
#include "support/hmac_sha256.h"

namespace orvik {
namespace {

namespace asio = boost::asio;
using namespace orvik::testing;

constexpr std::string_view kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A request as a test writes it. The body is either text or, as an unexpected value, the error
// that reading it will yield.
struct Sent {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    BodyResult body = std::string();
};

// Routes one request outside any connection, counting body reads.
class RoutesTest : public ::testing::Test {
protected:
    RecordingCore core;
    TestAuth auth;
    BlockingPool pool{4};
    // Built from the three members above, so it must stay below them: members are initialised in
    // the order of declaration.
    RouteContext context{core.operations(), auth.context(), pool, kDigest};
    // Adds up over all requests of a test, so a zero at the end speaks for each of them.
    int body_reads = 0;

    Request request_of(const Sent& sent) {
        return Request{
            .method = sent.method,
            .target = sent.target,
            .header = [&](std::string_view name) -> std::optional<std::string_view> {
                for (const auto& [n, v] : sent.headers)
                    if (ascii_iequals(n, name)) return std::string_view(v);
                return std::nullopt;
            },
            .read_body = [&](BodyTimeLeft) -> asio::awaitable<BodyResult> {
                ++body_reads;
                co_return sent.body;
            },
        };
    }

    Response route(const Sent& sent) {
        // A context that has run out of work must be restarted before it can run again, so each
        // request gets a new one.
        asio::io_context io;
        Request request = request_of(sent);
        auto done = asio::co_spawn(io, control_routes(context, request), asio::use_future);
        // Returns when the coroutine has finished; get() then yields its answer or rethrows what
        // escaped from it.
        io.run();
        return done.get();
    }

    // A correctly signed request.
    Sent signed_request(std::string method, std::string target, std::string body = {}) {
        const auto ts = now_seconds();
        // Routes that read no body are signed over an empty one, whatever body the request
        // carries. The prefix test also covers targets such as "/start/".
        const bool reads = target.starts_with("/start") || target.starts_with("/set_priority");
        return Sent{std::move(method),
                    std::move(target),
                    {{"X-Timestamp", std::to_string(ts)}, {"X-Signature", sign(ts, reads ? body : "")}},
                    body};
    }
};

// Status, body and content type are checked together; the default type is the one that most
// answers use, and the logs answers pass their own.
void expect_answer(const Response& r, unsigned status, std::string_view body, std::string_view type = kTextUtf8) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.content_type, type);
}

// Covers a deeper path, a query and an absolute-form target, which all reduce to the segment
// "ping". The requests carry no signing headers, and the empty log shows that no authentication
// failure was noted.
TEST_F(RoutesTest, PingAnswersTheDigestForAnyMethodAndDeeperPath) {
    for (auto [method, target] : {std::pair{"GET", "/ping"},
                                  {"POST", "/ping"},
                                  {"DELETE", "/ping"},
                                  {"GET", "/ping/anything"},
                                  {"PUT", "/ping?x=1"},
                                  {"GET", "http://h:1/ping"}})
        expect_answer(route({method, target}), 200, kDigest);
    EXPECT_EQ(auth.log.snapshot(), "");
}

TEST_F(RoutesTest, VersionAnswersWithoutAKey) {
    const std::string body =
        std::string("{\"version\":\"") + VERSION + "\",\"core_sha256\":\"" + std::string(kDigest) + "\"}";
    for (const char* target : {"/version", "/version/x", "/version?y"}) {
        expect_answer(route({"GET", target}), 200, body, kJson);
    }
    for (const char* method : {"POST", "PUT", "DELETE"}) {
        expect_answer(route({method, "/version"}), 405, "HTTP method not allowed");
    }
    EXPECT_EQ(auth.log.snapshot(), "");
}

// Segments and methods match exactly: "/Start", the escaped "/%73tart" and the lower-case "post"
// fit no route, "//ping" has an empty first segment, and HEAD does not count as GET. An unknown
// path gets 405 as well, because routes of another method were passed over on the way.
TEST_F(RoutesTest, UnroutedRequestsAnswer405) {
    for (auto [method, target] : {std::pair{"GET", "/nothing"},
                                  {"POST", "/nothing"},
                                  {"PUT", "/start"},
                                  {"GET", "/start"},
                                  {"POST", "/logs"},
                                  {"GET", "/"},
                                  {"POST", "/Start"},
                                  {"POST", "/%73tart"},
                                  {"GET", "//ping"},
                                  {"HEAD", "/logs"},
                                  {"post", "/stop"}})
        expect_answer(route({method, target}), 405, "HTTP method not allowed");
    EXPECT_EQ(body_reads, 0);
    EXPECT_EQ(core.stops, 0);
}

// A 400 wins over the 405 left by routes of the other method, whether those come before it, as for
// "/logs", or after it, as for "/start".
TEST_F(RoutesTest, UnusableSigningHeadersAnswer400BeforeAnyCheck) {
    struct Case {
        const char* method;
        const char* target;
        const char* name;
        std::string value;
        // The answer spells the name in the route's own way, whatever case the request used.
        const char* answered;
    };
    // The number 18446744073709551616 is 2^64, one more than fits. The signature cases send no
    // timestamp, which shows that a missing header does not stop the check of the other.
    const Case cases[] = {
        {"POST", "/start", "X-Timestamp", "abc", "X-Timestamp"},
        {"GET", "/logs", "x-timestamp", "-5", "X-Timestamp"},
        {"GET", "/logs", "X-Timestamp", "18446744073709551616", "X-Timestamp"},
        {"POST", "/stop", "X-Timestamp", "", "X-Timestamp"},
        {"POST", "/stop", "X-Timestamp", "+", "X-Timestamp"},
        {"POST", "/stop", "X-Timestamp", "1 2", "X-Timestamp"},
        {"POST", "/set_priority", "X-Signature", "sig\x7f", "X-Signature"},
        {"POST", "/stop", "X-SIGNATURE", "caf\xc3\xa9", "X-Signature"},
    };
    for (const Case& c : cases) {
        expect_answer(route({c.method, c.target, {{c.name, c.value}}}), 400,
                      std::string("Invalid request header \"") + c.answered + "\"");
    }
    EXPECT_EQ(auth.log.snapshot(), "");  // nothing reached authentication
    EXPECT_EQ(body_reads, 0);
}

// The header is parsed to a number before the signature is compared, so a plus sign and zeros in
// front make no difference to a signature over that number.
TEST_F(RoutesTest, TimestampWithPlusAndLeadingZerosIsTheSameValue) {
    const auto ts = now_seconds();
    Sent s{"POST", "/stop", {{"X-Timestamp", "+000" + std::to_string(ts)}, {"X-Signature", sign(ts, "")}}};
    expect_answer(route(s), 200, "");
    EXPECT_EQ(core.stops, 1);
    // Signing the header's text instead of its value is refused.
    s.headers[1].second = to_hex(hmac_sha256(kKey, "+000" + std::to_string(ts) + ":"));
    expect_answer(route(s), 401, "Unauthorized");
}

// A missing header is not a malformed one: it gives 401 instead of 400, even with a body that is
// no JSON. Each of the two refusals adds a line to the log.
TEST_F(RoutesTest, MissingHeadersReachTheHandlerAndAre401) {
    expect_answer(route({"POST", "/start", {}, std::string("not json")}), 401, "Unauthorized");
    expect_answer(route({"GET", "/logs"}), 401, "Unauthorized");
    EXPECT_EQ(auth.log.snapshot(), "Authentication failed\nAuthentication failed");
    EXPECT_TRUE(core.starts.empty());
}

TEST_F(RoutesTest, WrongSignatureWithBrokenJsonIs401Not400) {
    Sent s = signed_request("POST", "/start", "{broken");
    // Replaces the first digit by one that surely differs, keeping the length and the hex form
    // intact.
    s.headers[1].second[0] = s.headers[1].second[0] == 'a' ? 'b' : 'a';
    expect_answer(route(s), 401, "Unauthorized");
    // The same timestamp and body with a matching signature: now the broken JSON is what gets
    // reported, so the signature is judged before the syntax.
    s.headers[1].second = sign(std::stoull(s.headers[0].second), "{broken");
    expect_answer(route(s), 400, "Invalid JSON body");
}

// The read error turns into a 400 that replaces the 405 kept from the GET route, and the walk ends
// there with no job run.
TEST_F(RoutesTest, BodyReadFailureAnswers400WithTheDescription) {
    Sent s = signed_request("POST", "/set_priority");
    s.body = std::unexpected(std::string("length limit exceeded"));
    expect_answer(route(s), 400, "Request body read error: length limit exceeded");
    EXPECT_TRUE(core.priorities.empty());
}

TEST_F(RoutesTest, StartHandsTheFieldsOverAndAnswersTheText) {
    // The trailing slash leaves the segment "start" unchanged, and the array form is accepted like
    // the object form.
    expect_answer(route(signed_request("POST", "/start/", R"(["C:\\c.exe","a b",null])")), 200, "");
    // A start that reports a problem still answers 200; the text in the body is what tells the
    // outcome.
    core.start_answer = "Core executable digest mismatch";
    expect_answer(route(signed_request("POST", "/start", R"({"arg":"","path":"p","home_dir":"h"})")), 200,
                  "Core executable digest mismatch");
    ASSERT_EQ(core.starts.size(), 2u);
    EXPECT_EQ(core.starts[0].path, "C:\\c.exe");
    EXPECT_EQ(core.starts[0].arg, "a b");
    EXPECT_FALSE(core.starts[0].home_dir);
    EXPECT_EQ(core.starts[1].home_dir, std::optional<std::string>("h"));
    // Correctly signed but incomplete records stop at the parser, so the count below stays at 2.
    for (const char* bad : {"", "[]", "{}", R"({"path":"p"})"})
        expect_answer(route(signed_request("POST", "/start", bad)), 400, "Invalid JSON body");
    EXPECT_EQ(core.starts.size(), 2u);
}

// Unlike start, a text other than success is answered with 500 here.
TEST_F(RoutesTest, SetPriorityAnswersOkOr500) {
    expect_answer(route(signed_request("POST", "/set_priority", R"({"process_name":"a.exe","enable":true})")), 200,
                  "OK");
    core.priority_answer = "No process found";
    expect_answer(route(signed_request("POST", "/set_priority", R"(["b.exe",false])")), 500, "No process found");
    expect_answer(route(signed_request("POST", "/set_priority", R"({"process_name":"a","enable":"true"})")), 400,
                  "Invalid JSON body");
    // Two, not three: the request whose flag was the string "true" was refused before the core saw
    // it.
    ASSERT_EQ(core.priorities.size(), 2u);
    EXPECT_EQ(core.priorities[1], (std::pair<std::string, bool>{"b.exe", false}));
}

// An exception in a job must not escape from the route. The two actions answer it differently:
// start with 200 and the detail, set_priority with 500 and a fixed text.
TEST_F(RoutesTest, AJobThatThrowsStillGetsAnAnswer) {
    core.throw_in_jobs = true;
    expect_answer(route(signed_request("POST", "/start", R"(["p","a",null])")), 200, "The start job failed: boom");
    expect_answer(route(signed_request("POST", "/set_priority", R"(["p",true])")), 500, "The set_priority job failed");
}

TEST_F(RoutesTest, StopAndLogsNeverReadTheBody) {
    Sent stop = signed_request("POST", "/stop");
    // Set after signing, so the signature covers an empty body; the request passes because the
    // route leaves the body unread.
    stop.body = std::string("ignored");
    expect_answer(route(stop), 200, "");
    expect_answer(route(stop), 200, "");
    expect_answer(route(signed_request("GET", "/logs?x=1")), 200, "A\nB", kTextPlain);
    // An empty log is an ordinary answer with 200, not an error.
    core.log_text = "";
    expect_answer(route(signed_request("GET", "/logs")), 200, "", kTextPlain);
    EXPECT_EQ(body_reads, 0);
    EXPECT_EQ(core.stops, 2);
}

// The answer without suspending is the routed answer, and there is none exactly when
// the taking route reads a body.
TEST_F(RoutesTest, AtOnceAgreesWithTheRoutedAnswer) {
    // Covers plain answers, refusals and signed actions. The last request aims at a route that
    // reads a body, but its unusable signature header settles the answer before that.
    const std::vector<Sent> cases{
        {"GET", "/ping", {}},
        {"DELETE", "/ping/x?y", {}},
        {"GET", "/nowhere", {}},
        {"PUT", "/stop", {}},
        {"GET", "/logs", {{"X-Timestamp", "12x"}}},
        {"GET", "/logs", {}},
        signed_request("GET", "/logs"),
        signed_request("POST", "/stop"),
        {"POST", "/start", {{"X-Signature", "a\x01"}}},
    };
    for (const Sent& sent : cases) {
        SCOPED_TRACE(sent.method + " " + sent.target);
        // Each request is answered twice, here and by route() below, so the signed stop is also
        // carried out twice.
        const std::optional<Response> at_once = route_at_once(context, request_of(sent));
        ASSERT_TRUE(at_once.has_value());
        const Response routed = route(sent);
        expect_answer(*at_once, routed.status, routed.body, routed.content_type);
    }
    // Here "{}" would be refused as a start record, but no body is handed to route_at_once, so it
    // cannot tell and leaves the answer to control_routes.
    EXPECT_FALSE(route_at_once(context, request_of(signed_request("POST", "/start", "{}"))).has_value());
    EXPECT_FALSE(route_at_once(context, request_of(signed_request("POST", "/set_priority", "{}"))).has_value());
    // Includes the routed runs in the loop, so none of those answers needed the body either.
    EXPECT_EQ(body_reads, 0);
}

}  // namespace
}  // namespace orvik
