// The listener's socket options and bind retry, for real on loopback (on ephemeral ports).
#include "service/linux/control_listener.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

namespace orvik {
namespace {

int int_option(int fd, int name) {
    int value = -1;
    socklen_t len = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, name, &value, &len) == 0 ? value : -1;
}

TEST(LinuxControlListener, LoopbackOnlyListeningCloseOnExecNonBlocking) {
    boost::asio::io_context io;
    auto acceptor = open_control_listener(io, 0);
    ASSERT_TRUE(acceptor) << acceptor.error().message;
    const auto local = acceptor->local_endpoint();
    EXPECT_EQ(local.address().to_string(), "127.0.0.1");
    ASSERT_NE(local.port(), 0);

    const int fd = acceptor->native_handle();
    EXPECT_EQ(int_option(fd, SO_ACCEPTCONN), 1);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
}

TEST(LinuxControlListener, PortInUseIsASetUpErrorNamingTheAddressWithTheErrno) {
    boost::asio::io_context io;
    auto first = open_control_listener(io, 0);
    ASSERT_TRUE(first);
    const auto port = first->local_endpoint().port();
    auto second =
        open_control_listener(io, port, BindRetry{std::chrono::milliseconds(50), std::chrono::milliseconds(300)});
    ASSERT_FALSE(second);
    const std::string prefix = "error binding to 127.0.0.1:" + std::to_string(port) + ": ";
    EXPECT_EQ(second.error().message.rfind(prefix, 0), 0u) << second.error().message;
    EXPECT_EQ(second.error().code, static_cast<std::uint32_t>(EADDRINUSE));
}

TEST(LinuxControlListener, AnAddressInUseIsRetriedUntilItIsFree) {
    boost::asio::io_context io;
    auto first = open_control_listener(io, 0);
    ASSERT_TRUE(first);
    const auto port = first->local_endpoint().port();
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        boost::system::error_code ignored;
        first->close(ignored);
    });
    // Generous: the retry goes on for a minute, the port is free after 0.7 s.
    auto second = open_control_listener(io, port, BindRetry{std::chrono::milliseconds(50), std::chrono::minutes(1)});
    release.join();
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->local_endpoint().port(), port);
}

}  // namespace
}  // namespace orvik
