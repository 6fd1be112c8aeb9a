// The HTTP/1.1 layer through a real socket, byte for byte.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include <boost/asio/write.hpp>

#include "service/hub/test_live_server.h"

namespace orvik {
namespace {

using namespace orvik::testing;

std::size_t count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string_view::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

std::string post(std::string_view target, std::string_view body, std::string extra = {}) {
    return std::string("POST ") + std::string(target) + " HTTP/1.1\r\nHost: x\r\n" + signed_headers(body) + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

class Http1Test : public ::testing::Test {
protected:
    LiveServer server;
};

TEST_F(Http1Test, PingCarriesLengthDateAndTypeAndHeadHasNoBody) {
    const std::string reply = raw_exchange(server.port, "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_NE(reply.find("\r\ncontent-type: text/plain; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(reply.find("\r\ncontent-length: 64\r\n"), std::string::npos);
    EXPECT_NE(reply.find(" GMT\r\n"), std::string::npos);
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + std::string(kTestDigest))) << reply;

    const std::string head = raw_exchange(server.port, "HEAD /ping HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(head.find("content-length: 64\r\n"), std::string::npos);
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
}

TEST_F(Http1Test, PipelinedRequestsAreAnsweredInOrder) {
    const std::string reply = raw_exchange(server.port,
                                           "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n"
                                           "PUT /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello" +
                                               post("/stop", "") + "GET /ping/2 HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto first = reply.find(std::string(kTestDigest));
    const auto second = reply.find("HTTP method not allowed");
    const auto third = reply.find("HTTP/1.1 200", second);
    const auto fourth = reply.rfind(std::string(kTestDigest));
    EXPECT_EQ(count(reply, "HTTP/1.1 "), 4u) << reply;
    EXPECT_TRUE(first < second && second < third && third < fourth && first != fourth) << reply;
    EXPECT_EQ(server.core.stops, 1);
}

// Trailer fields arrive after routing has taken its views of the head: they must not
// move it (large ones would reallocate the head's text), and no route reads them.
TEST_F(Http1Test, ChunkedBodyIsReadWholeWithOrWithoutTrailers) {
    const std::string body = R"({"path":"C:\\core.exe","arg":"--run"})";
    // Two chunks: 5 bytes and the rest (hex length), then the last chunk.
    char size_hex[16];
    std::snprintf(size_hex, sizeof size_hex, "%zx", body.size() - 5);
    const std::string many_trailers = [] {
        std::string t;
        for (int i = 0; i < 16; ++i) t += "X-Trailer-" + std::to_string(i) + ": " + std::string(4096, 't') + "\r\n";
        return t;
    }();
    for (const std::string& trailers : {std::string(), std::string("X-Checksum: abc\r\n"), many_trailers}) {
        const std::string chunked = std::string("POST /start HTTP/1.1\r\nHost: x\r\n") + signed_headers(body) +
                                    "Transfer-Encoding: chunked\r\n\r\n5\r\n" + body.substr(0, 5) + "\r\n" + size_hex +
                                    "\r\n" + body.substr(5) + "\r\n0\r\n" + trailers + "\r\n";
        const std::string reply = raw_exchange(server.port, chunked);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << trailers.size() << " " << reply;
    }
    ASSERT_EQ(server.core.starts.size(), 3u);
    for (const auto& start : server.core.starts) {
        EXPECT_EQ(start.path, "C:\\core.exe");
        EXPECT_EQ(start.arg, "--run");
    }
}

TEST_F(Http1Test, ExpectContinueIsAnsweredBeforeTheBody) {
    const std::string body = R"(["a.exe",true])";
    const std::string reply = raw_exchange(server.port, post("/set_priority", body, "Expect: 100-continue\r\n"));
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\nOK"));
}

TEST_F(Http1Test, BodyReadFailuresDeclineTheRoute) {
    std::string truncated = post("/start", std::string(100, 'x'));
    truncated.resize(truncated.size() - 60);
    const std::string partial = raw_exchange(server.port, truncated);
    EXPECT_TRUE(partial.starts_with("HTTP/1.1 400 Bad Request\r\n")) << partial;
    EXPECT_TRUE(partial.ends_with("Request body read error: partial message")) << partial;

    const std::string big =
        "POST /start HTTP/1.1\r\nHost: x\r\n" + signed_headers("") + "Content-Length: 1048577\r\n\r\n";
    const std::string refused = raw_exchange(server.port, big);
    EXPECT_NE(refused.find("connection: close\r\n"), std::string::npos) << refused;
    EXPECT_TRUE(refused.ends_with("Request body read error: length limit exceeded")) << refused;

    std::string chunked_big =
        "POST /set_priority HTTP/1.1\r\nHost: x\r\n" + signed_headers("") + "Transfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 17; ++i) chunked_big += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    chunked_big += "0\r\n\r\n";
    EXPECT_TRUE(raw_exchange(server.port, chunked_big).ends_with("Request body read error: length limit exceeded"));
    EXPECT_TRUE(server.core.starts.empty());
    EXPECT_TRUE(server.core.priorities.empty());
}

TEST_F(Http1Test, UnreadBodiesAreDrainedOrEndTheConnection) {
    // A small body sent to "stop" is neither read nor signed, and the next request follows.
    const std::string small = raw_exchange(server.port, "POST /stop HTTP/1.1\r\nHost: x\r\n" + signed_headers("") +
                                                            "Content-Length: 4\r\n\r\nbody"
                                                            "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(count(small, "HTTP/1.1 200 OK"), 2u) << small;
    // A large one: answered, then the connection closes.
    const std::string large = raw_exchange(
        server.port, "GET /ping HTTP/1.1\r\nHost: x\r\nContent-Length: 200000\r\n\r\n" + std::string(1000, 'x'));
    EXPECT_NE(large.find("connection: close\r\n"), std::string::npos) << large;
    EXPECT_EQ(count(large, "HTTP/1.1 "), 1u);
}

TEST_F(Http1Test, UnparsableRequestsGet400OrHeaderTooLarge431AndClose) {
    const std::string bad =
        raw_exchange(server.port, "GET /ping HTTP/1.1\r\nBad Header\r\n\r\nGET /ping HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(bad.starts_with("HTTP/1.1 400 Bad Request\r\n")) << bad;
    EXPECT_EQ(count(bad, "HTTP/1.1 "), 1u);
    const std::string huge =
        raw_exchange(server.port, "GET /ping HTTP/1.1\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n");
    EXPECT_TRUE(huge.starts_with("HTTP/1.1 431 ")) << huge.substr(0, 100);
    const std::string fits =
        raw_exchange(server.port, "GET /ping HTTP/1.1\r\nX-Big: " + std::string(60000, 'a') + "\r\n\r\n");
    EXPECT_TRUE(fits.starts_with("HTTP/1.1 200 OK")) << fits.substr(0, 100);
}

TEST_F(Http1Test, Http10ClosesAfterTheAnswer) {
    const std::string reply = raw_exchange(server.port, "GET /ping HTTP/1.0\r\n\r\n", false);
    EXPECT_NE(reply.find("connection: close\r\n"), std::string::npos) << reply;
    EXPECT_TRUE(reply.ends_with(std::string(kTestDigest)));
}

TEST_F(Http1Test, AStartBlockedInThePoolDoesNotHoldUpOtherRequests) {
    std::promise<void> release;
    server.core.start_gate = release.get_future().share();
    std::string start_reply;
    std::thread start([&] { start_reply = raw_exchange(server.port, post("/start", R"(["p","a",null])")); });
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(server.core.mutex);
            if (!server.core.starts.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 0; i < 4; ++i)  // more than the two worker threads
        EXPECT_TRUE(raw_exchange(server.port, "GET /ping HTTP/1.1\r\n\r\n").ends_with(std::string(kTestDigest)));
    release.set_value();
    start.join();
    EXPECT_TRUE(start_reply.starts_with("HTTP/1.1 200 OK")) << start_reply;
}

// Connections of one worker share its read buffer and head store: a head that arrives
// in pieces, and the signing headers of a request whose body comes later, survive the
// requests other connections make meanwhile.
TEST_F(Http1Test, HeadsAndBodiesInPiecesSurviveOtherConnectionsRequests) {
    namespace asio = boost::asio;
    const std::string body = R"(["core.exe","a",null])";
    const std::string request = post("/start", body);
    const std::size_t head_end = request.find("\r\n\r\n") + 4;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), server.port});
    const std::array<std::string_view, 4> pieces{
        std::string_view(request).substr(0, 20), std::string_view(request).substr(20, head_end - 20),
        std::string_view(request).substr(head_end, 3), std::string_view(request).substr(head_end + 3)};
    for (std::string_view piece : pieces) {
        asio::write(socket, asio::buffer(piece));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int i = 0; i < 4; ++i)  // on both workers
            EXPECT_TRUE(raw_exchange(server.port, "GET /ping HTTP/1.1\r\nX-Signature: 0\r\n\r\n")
                            .ends_with(std::string(kTestDigest)));
    }
    socket.shutdown(asio::ip::tcp::socket::shutdown_send);
    std::string reply;
    boost::system::error_code ec;
    std::array<char, 4096> chunk;
    while (!ec) reply.append(chunk.data(), socket.read_some(asio::buffer(chunk), ec));
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
    std::lock_guard lock(server.core.mutex);
    ASSERT_EQ(server.core.starts.size(), 1u);
    EXPECT_EQ(server.core.starts[0].path, "core.exe");
}

}  // namespace
}  // namespace orvik
