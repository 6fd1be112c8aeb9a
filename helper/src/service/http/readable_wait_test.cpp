// The wait between requests, over a real loopback connection: it wakes for every byte
// that comes after the socket was read dry, also when started again from its own
// callback, and ends as Asio's own waits do on cancel, close and a destroyed io_context.
#include "service/http/readable_wait.h"

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

namespace orvik {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The server's end, read in the io_context's thread; the client's end is blocking and
// written by the test between runs.
struct Connection {
    explicit Connection(asio::io_context& io) : server(io), client(io), wait(server) {
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        client.connect(acceptor.local_endpoint());
        acceptor.accept(server);
        server.non_blocking(true);
    }
    tcp::socket server;
    tcp::socket client;
    ReadableWait wait;
    std::vector<error_code> results;
    std::shared_ptr<int> calls = std::make_shared<int>(0);  // outlives the connection
    std::string received;
    bool again = false;  // the callback reads dry and starts the wait again
    bool at_end = false;

    // Reads until the socket would block (or ends), as the caller of a wait must.
    void read_dry() {
        for (;;) {
            std::array<char, 64> buffer;
            error_code ec;
            const std::size_t n = server.read_some(asio::buffer(buffer), ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) return;
            if (ec) {
                at_end = ec == asio::error::eof;
                return;
            }
            received.append(buffer.data(), n);
        }
    }
    void send(std::string_view bytes) { asio::write(client, asio::buffer(bytes)); }
};

void on_readable(std::shared_ptr<void> owner, const error_code& ec) {
    auto c = std::static_pointer_cast<Connection>(std::move(owner));
    c->results.push_back(ec);
    ++*c->calls;
    if (ec || !c->again) return;
    c->read_dry();
    if (!c->at_end) c->wait.start(c, &on_readable);
}

// Runs handlers until `done` holds, for ten seconds at most.
template <class Done>
bool run_until(asio::io_context& io, Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) {
        io.restart();
        io.run_one_for(std::chrono::milliseconds(100));
    }
    return done();
}

TEST(ReadableWait, WakesForBytesSentJustBeforeOrAfterItStarts) {
    for (const bool before : {true, false}) {
        asio::io_context io(1);
        auto c = std::make_shared<Connection>(io);
        for (int round = 0; round < 50; ++round) {
            c->read_dry();
            const std::string byte(1, static_cast<char>('a' + round % 26));
            if (before) c->send(byte);
            c->wait.start(c, &on_readable);
            if (!before) c->send(byte);
            ASSERT_TRUE(run_until(io, [&] { return c->results.size() == std::size_t(round) + 1; }))
                << "before " << before << ", round " << round;
            EXPECT_FALSE(c->results.back()) << c->results.back().message();
            const std::size_t had = c->received.size();
            c->read_dry();
            EXPECT_EQ(c->received.substr(had), byte);
        }
    }
}

// Started again from its callback, as a kept-alive connection does between requests:
// every byte wakes it once, and nothing wakes it without one.
TEST(ReadableWait, StartedAgainFromItsCallbackItWakesOnceForEachSending) {
    asio::io_context io(1);
    auto c = std::make_shared<Connection>(io);
    c->again = true;
    c->read_dry();
    c->wait.start(c, &on_readable);
    std::string sent;
    for (int i = 0; i < 500; ++i) {
        const std::string byte(1, static_cast<char>('a' + i % 26));
        sent += byte;
        c->send(byte);
        ASSERT_TRUE(run_until(io, [&] { return c->received.size() == sent.size(); })) << "sending " << i;
    }
    io.restart();
    io.run_for(std::chrono::milliseconds(50));
    EXPECT_EQ(c->received, sent);
    EXPECT_EQ(c->results.size(), sent.size());

    c->client.close();  // the peer's end of stream wakes it too
    ASSERT_TRUE(run_until(io, [&] { return c->at_end; }));
    EXPECT_EQ(c->results.size(), sent.size() + 1);
    EXPECT_FALSE(c->results.back());
}

TEST(ReadableWait, CancelAndCloseEndItWithAnError) {
    for (const bool close : {false, true}) {
        asio::io_context io(1);
        auto c = std::make_shared<Connection>(io);
        c->read_dry();
        c->wait.start(c, &on_readable);
        error_code ignored;
        if (close) {
            c->server.close(ignored);
        } else {
            c->server.cancel(ignored);
        }
        ASSERT_TRUE(run_until(io, [&] { return !c->results.empty(); })) << "close " << close;
        ASSERT_EQ(c->results.size(), 1u);
        // A close ends it with an error: operation_aborted, though Wine's completion port
        // reports another code.
        if (close) {
            EXPECT_TRUE(c->results[0]) << "close";
        } else {
            EXPECT_EQ(c->results[0], asio::error::operation_aborted) << c->results[0].message();
        }
    }
}

TEST(ReadableWait, AnIoContextDestroyedFirstLetsTheOwnerGoWithoutTheCall) {
    auto io = std::make_unique<asio::io_context>(1);
    std::weak_ptr<Connection> watched;
    std::shared_ptr<int> calls;
    {
        auto c = std::make_shared<Connection>(*io);
        watched = c;
        calls = c->calls;
        c->read_dry();
        c->wait.start(c, &on_readable);
        io->poll();
        ASSERT_TRUE(c->results.empty());
    }
    ASSERT_FALSE(watched.expired());  // the pending wait holds it
    io.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(*calls, 0);
}

}  // namespace
}  // namespace orvik
