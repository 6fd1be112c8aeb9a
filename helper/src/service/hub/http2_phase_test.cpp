// An HTTP/2 connection's time-limit phase as its streams begin and end in every order:
// a head still open is timed as a head, else a body arriving as a body, and once the
// last stream has ended, however it ended, the connection is idle. A stream counted
// wrongly would leave a connection timed by a phase it is no longer in.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "service/http/connection.h"
#include "service/http/http2_connection.h"
#include "service/http/memory_net.h"
#include "service/hub/routes.h"
#include "service/hub/test_support.h"

namespace orvik {
namespace {

using namespace orvik::testing;
namespace asio = boost::asio;

std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload = {}) {
    std::string f;
    const std::size_t n = payload.size();
    f += static_cast<char>(n >> 16);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n);
    f += static_cast<char>(type);
    f += static_cast<char>(flags);
    for (int shift = 24; shift >= 0; shift -= 8) f += static_cast<char>(stream >> shift);
    return f + std::string(payload);
}

// A literal field without indexing (no table state), lengths below 127.
std::string field(std::string_view name, std::string_view value) {
    return std::string(1, '\0') + static_cast<char>(name.size()) + std::string(name) + static_cast<char>(value.size()) +
           std::string(value);
}

constexpr std::uint8_t kData = 0x0, kHeaders = 0x1, kReset = 0x3, kSettings = 0x4, kContinuation = 0x9;
constexpr std::uint8_t kEndStream = 0x1, kEndHeaders = 0x4;
constexpr std::size_t kBody = 10;

enum class Act {
    head,      // a GET /ping head begun, not ended
    end_head,  // its CONTINUATION ends it: answered at once
    body,      // a signed POST /start head, its body of kBody declared, none sent
    end_body,  // the body, whole: answered (refused: the signature is not the body's)
    reset,     // the client resets the stream
};

struct Step {
    Act act;
    std::uint32_t stream;
    Phase phase;  // the connection's, once the server has taken the step and sent its answers
};

const char* name_of(Phase p) {
    switch (p) {
        case Phase::idle: return "idle";
        case Phase::head: return "head";
        case Phase::body: return "body";
        case Phase::write: return "write";
        case Phase::busy: return "busy";
    }
    return "?";
}

const char* name_of(Act a) {
    switch (a) {
        case Act::head: return "head";
        case Act::end_head: return "end_head";
        case Act::body: return "body";
        case Act::end_body: return "end_body";
        case Act::reset: return "reset";
    }
    return "?";
}

void PrintTo(const Step& step, std::ostream* os) {
    *os << name_of(step.act) << " " << step.stream << ": " << name_of(step.phase);
}

struct Http2PhaseTest : ::testing::TestWithParam<std::vector<Step>> {
    Http2PhaseTest() {
        hub = std::make_shared<BasicHubState<MemoryNet>>(limits);
        routes = std::make_shared<const ControlRoutes>(RouteContext{core.operations(), auth.context(), pool, "digest"});
    }

    void connect() {
        auto [socket, c] = MemorySocket::connect(io.get_executor(), 1 << 20);
        client.emplace(std::move(c));
        slot = std::make_shared<BasicConnectionSlot<MemoryNet>>(io.get_executor());
        ASSERT_TRUE(hub->connections.admit(slot));
        asio::co_spawn(io, serve_connection<MemoryNet>(std::move(socket), routes, hub, slot), asio::detached);
        client->write(std::string(kHttp2Preface) + frame(kSettings, 0, 0));
        settle();
    }

    void settle() {
        ManualTime::settle(io);
        client->read();
    }

    std::string bytes_of(const Step& step) const {
        const std::string ping = field(":method", "GET") + field(":scheme", "http") + field(":authority", "x");
        switch (step.act) {
            case Act::head: return frame(kHeaders, kEndStream, step.stream, ping);
            case Act::end_head: return frame(kContinuation, kEndHeaders, step.stream, field(":path", "/ping"));
            case Act::body: {
                const std::uint64_t ts = now_seconds();
                const std::string head =
                    field(":method", "POST") + field(":scheme", "http") + field(":authority", "x") +
                    field(":path", "/start") + field("content-length", std::to_string(kBody)) +
                    field("x-timestamp", std::to_string(ts)) + field("x-signature", sign(ts, "{}"));
                return frame(kHeaders, kEndHeaders, step.stream, head);
            }
            case Act::end_body: return frame(kData, kEndStream, step.stream, std::string(kBody, 'b'));
            case Act::reset: return frame(kReset, 0, step.stream, std::string("\0\0\0\x08", 4));  // CANCEL
        }
        return {};
    }

    asio::io_context io{1};
    BlockingPool pool{BlockingPool::RunHere{}};
    RecordingCore core;
    TestAuth auth;
    ServerLimits limits;
    std::shared_ptr<BasicHubState<MemoryNet>> hub;
    std::shared_ptr<const ControlRoutes> routes;
    std::shared_ptr<BasicConnectionSlot<MemoryNet>> slot;
    std::optional<MemoryClient> client;
};

TEST_P(Http2PhaseTest, FollowsTheStreamsThatAreStillOpen) {
    connect();
    EXPECT_STREQ(name_of(slot->phase.load()), "idle");
    int i = 0;
    for (const Step& step : GetParam()) {
        ASSERT_TRUE(client->write(bytes_of(step))) << "step " << i;
        settle();
        EXPECT_STREQ(name_of(slot->phase.load()), name_of(step.phase)) << "after step " << i;
        ++i;
    }
    EXPECT_FALSE(client->server_closed());
    client->close(false);
    ManualTime::settle(io);
    EXPECT_EQ(hub->connections.size(), 0u);
}

using enum Act;
constexpr Phase kIdle = Phase::idle, kHead = Phase::head, kBodyPhase = Phase::body;

INSTANTIATE_TEST_SUITE_P(
    Orders, Http2PhaseTest,
    ::testing::Values(
        // A head (which nothing may interrupt) while a body arrives on another stream.
        std::vector<Step>{{body, 1, kBodyPhase}, {head, 3, kHead}, {end_head, 3, kBodyPhase}, {end_body, 1, kIdle}},
        std::vector<Step>{{body, 1, kBodyPhase}, {head, 3, kHead}, {end_head, 3, kBodyPhase}, {reset, 1, kIdle}},
        // Two bodies (the second waits for the budget, then reads), ended in every order.
        std::vector<Step>{{body, 1, kBodyPhase}, {body, 3, kBodyPhase}, {reset, 3, kBodyPhase}, {end_body, 1, kIdle}},
        std::vector<Step>{{body, 1, kBodyPhase}, {body, 3, kBodyPhase}, {end_body, 1, kBodyPhase}, {reset, 3, kIdle}},
        std::vector<Step>{{body, 1, kBodyPhase}, {body, 3, kBodyPhase}, {reset, 1, kBodyPhase}, {end_body, 3, kIdle}},
        std::vector<Step>{
            {body, 1, kBodyPhase}, {body, 3, kBodyPhase}, {end_body, 3, kBodyPhase}, {end_body, 1, kIdle}},
        std::vector<Step>{{body, 1, kBodyPhase}, {body, 3, kBodyPhase}, {reset, 1, kBodyPhase}, {reset, 3, kIdle}},
        // A stream ended, then the next one: nothing left over from the first.
        std::vector<Step>{{body, 1, kBodyPhase}, {reset, 1, kIdle}, {head, 3, kHead}, {end_head, 3, kIdle}},
        std::vector<Step>{{head, 1, kHead}, {end_head, 1, kIdle}, {body, 3, kBodyPhase}, {end_body, 3, kIdle}},
        std::vector<Step>{{body, 1, kBodyPhase}, {end_body, 1, kIdle}, {body, 3, kBodyPhase}, {reset, 3, kIdle}}));

}  // namespace
}  // namespace orvik
