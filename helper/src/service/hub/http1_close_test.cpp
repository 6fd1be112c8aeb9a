// How an HTTP/1.1 connection ends after an answer that closes it: at once when nothing
// more can come from the client, lingering while the client may still send (an unread
// body), so that the answer is never lost to a reset.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "service/hub/test_live_server.h"

namespace orvik {
namespace {

using namespace orvik::testing;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Everything until the server's end; `ec` what ended the reading (eof for a FIN).
std::string read_to_end(tcp::socket& socket, boost::system::error_code& ec) {
    std::string reply;
    char chunk[16384];
    for (;;) {
        const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
        reply.append(chunk, n);
        if (ec) return reply;
    }
}

bool open_connections_reach(LiveServer& server, std::size_t n) {
    for (int i = 0; i < 500; ++i) {
        if (server.runtime->hub()->connections.size() == n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class Http1CloseTest : public ::testing::Test {
protected:
    tcp::socket connect() {
        tcp::socket socket(io);
        socket.connect({asio::ip::address_v4::loopback(), server.port});
        return socket;
    }
    asio::io_context io;
    LiveServer server;
};

// The client keeps its socket open and sends nothing: a lingering server would keep
// the connection until the idle limit.
TEST_F(Http1CloseTest, AnAnswerToConnectionCloseEndsTheConnectionAtOnceWithAnEndNotAReset) {
    for (const std::string request :
         {"GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "GET /ping HTTP/1.0\r\n\r\n",
          "POST /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello"}) {
        tcp::socket socket = connect();
        asio::write(socket, asio::buffer(request));
        boost::system::error_code ec;
        const std::string reply = read_to_end(socket, ec);
        EXPECT_EQ(ec, asio::error::eof) << request << ec.message();
        EXPECT_NE(reply.find("connection: close\r\n"), std::string::npos) << reply;
        EXPECT_TRUE(open_connections_reach(server, 0)) << request;
    }
}

// The server answers before reading a large body: it reads and drops the rest while the
// client still sends it, and its end comes after the answer, whole and without a reset.
TEST_F(Http1CloseTest, AClientStillSendingABodyGetsTheWholeAnswerAndTheLinger) {
    constexpr std::size_t kBody = 300000;
    tcp::socket socket = connect();
    const std::string head = "GET /ping HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
    asio::write(socket, asio::buffer(head + std::string(1000, 'x')));
    std::string answer;
    boost::system::error_code ec;
    while (answer.find(std::string(kTestDigest)) == std::string::npos && !ec) {
        char chunk[4096];
        answer.append(chunk, socket.read_some(asio::buffer(chunk), ec));
    }
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_NE(answer.find("connection: close\r\n"), std::string::npos) << answer;
    EXPECT_EQ(server.runtime->hub()->connections.size(), 1u);  // lingering, not closed
    const std::string rest(kBody - 1000, 'y');
    for (std::size_t sent = 0; sent < rest.size(); sent += 10000) {
        asio::write(socket, asio::buffer(rest.data() + sent, std::min<std::size_t>(10000, rest.size() - sent)), ec);
        ASSERT_FALSE(ec) << "at " << sent << ": " << ec.message();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    socket.shutdown(tcp::socket::shutdown_send);
    const std::string after = read_to_end(socket, ec);
    EXPECT_EQ(ec, asio::error::eof) << ec.message();
    EXPECT_TRUE(after.empty()) << after;
    EXPECT_TRUE(open_connections_reach(server, 0));
}

}  // namespace
}  // namespace orvik
