// The HTTP layer driven by real clients: curl (HTTP/1.1 and HTTP/2 with prior
// knowledge), nghttp, and python3-h2 for the protocol's abuse cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "service/hub/test_command.h"
#include "service/hub/test_live_server.h"

#ifndef H2_PROBE
#error "H2_PROBE must name the HTTP/2 probe script"
#endif

namespace orvik {
namespace {

using namespace orvik::testing;

std::string curl_signed(std::string_view body) {
    const auto ts = now_seconds();
    return "curl -s --max-time 20 -H 'X-Timestamp: " + std::to_string(ts) + "' -H 'X-Signature: " + sign(ts, body) +
           "' ";
}

class ClientsTest : public ::testing::Test {
protected:
    LiveServer server;
    std::string base() const { return "http://127.0.0.1:" + std::to_string(server.port); }
};

TEST_F(ClientsTest, CurlKeepsOneConnectionForSeveralRequests) {
    const std::string out = command_output(
        "curl -s --max-time 20 -w '%{http_code} %{num_connects}\\n' -o /dev/null -o /dev/null "
        "-o /dev/null " +
        base() + "/ping " + base() + "/ping/x " + base() + "/nothing");
    EXPECT_EQ(out, "200 1\n200 0\n405 0\n");
}

TEST_F(ClientsTest, CurlOverHttp2PriorKnowledge) {
    EXPECT_EQ(command_output("curl -s --max-time 20 --http2-prior-knowledge -w ' %{http_version}' " + base() + "/ping"),
              std::string(kTestDigest) + " 2");
    const std::string logs =
        command_output(curl_signed("") + "--http2-prior-knowledge -w ' %{content_type}' " + base() + "/logs");
    EXPECT_EQ(logs, "A\nB text/plain");
    const std::string unsigned_stop =
        command_output("curl -s --max-time 20 --http2-prior-knowledge -X POST -w ' %{http_code}' " + base() + "/stop");
    EXPECT_EQ(unsigned_stop, "Unauthorized 401");
}

TEST_F(ClientsTest, LargeBodyOverHttp2AndHttp1) {
    const std::string arg(200 * 1024, 'a');
    const std::string body = R"({"path":"p","arg":")" + arg + R"(","home_dir":null})";
    const std::string file = ::testing::TempDir() + "hub_body.json";
    std::ofstream(file, std::ios::binary) << body;
    for (const char* flags : {"--http2-prior-knowledge", "--http1.1 -H 'Expect: 100-continue'"}) {
        const std::string out = command_output(curl_signed(body) + flags + " -w '%{http_code}' --data-binary @" + file +
                                               " " + base() + "/start");
        EXPECT_EQ(out, "200") << flags;
    }
    ASSERT_EQ(server.core.starts.size(), 2u);
    EXPECT_EQ(server.core.starts[0].arg, arg);
    EXPECT_EQ(server.core.starts[1].arg, arg);
}

TEST_F(ClientsTest, NghttpReceivesAnAnswerLargerThanTheWindow) {
    server.core.log_text = std::string(300 * 1024, 'L');
    const auto ts = now_seconds();
    const std::string out = command_output("timeout 20 nghttp -H 'x-timestamp: " + std::to_string(ts) +
                                           "' -H 'x-signature: " + sign(ts, "") + "' " + base() + "/logs");
    EXPECT_EQ(out, server.core.log_text);
}

// The answers outgrow what the socket takes at once: the rest is written as the client
// reads, and the connection goes on reading requests afterwards.
TEST_F(ClientsTest, Http2AnswersAClientThatReadsLate) {
    server.core.log_text = std::string(300 * 1024, 'L');
    const auto ts = now_seconds();
    const std::string out = command_output("timeout 60 /usr/bin/python3 " H2_PROBE " " + std::to_string(server.port) +
                                           " slow-reader " + std::to_string(ts) + " " + sign(ts, ""));
    EXPECT_EQ(out, "40 " + std::to_string(server.core.log_text.size()) + " 200\n");
}

TEST_F(ClientsTest, Http2BodyBeyondTheLimitDeclinesTheRoute) {
    const auto ts = now_seconds();
    const std::string out = command_output("timeout 30 /usr/bin/python3 " H2_PROBE " " + std::to_string(server.port) +
                                           " big-body " + std::to_string(ts) + " " + sign(ts, ""));
    EXPECT_EQ(out, "400 Request body read error: length limit exceeded\n");
}

TEST_F(ClientsTest, Http2RapidResetsEndTheConnection) {
    EXPECT_EQ(
        command_output("timeout 30 /usr/bin/python3 " H2_PROBE " " + std::to_string(server.port) + " rapid-reset"),
        "goaway\n");
    // The server itself is unharmed.
    EXPECT_EQ(raw_exchange(server.port, "GET /ping HTTP/1.1\r\n\r\n").substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(ClientsTest, Http2HeaderBlockBeyondTheLimitIs431) {
    EXPECT_EQ(command_output("timeout 30 /usr/bin/python3 " H2_PROBE " " + std::to_string(server.port) + " big-header"),
              "431\n");
}

}  // namespace
}  // namespace orvik
