// The listener's socket options and bind retry, for real on loopback (on ephemeral ports).
#include "service/linux/control_listener.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>

#include <gtest/gtest.h>

#include "service/hub/test_control_listener.h"

namespace orvik {
namespace {

int int_option(int fd, int name) {
    int value = -1;
    socklen_t len = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, name, &value, &len) == 0 ? value : -1;
}

TEST(LinuxControlListener, LoopbackOnlyListeningCloseOnExecNonBlocking) {
    boost::asio::io_context io;
    std::optional<boost::asio::ip::tcp::acceptor> acceptor;
    ASSERT_NO_FATAL_FAILURE(open_on_loopback(open_control_listener, io, acceptor));

    const int fd = acceptor->native_handle();
    EXPECT_EQ(int_option(fd, SO_ACCEPTCONN), 1);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
}

TEST(LinuxControlListener, PortInUseIsASetUpErrorNamingTheAddressWithTheErrno) {
    expect_port_in_use_is_a_setup_error(open_control_listener, static_cast<std::uint32_t>(EADDRINUSE));
}

TEST(LinuxControlListener, AnAddressInUseIsRetriedUntilItIsFree) {
    expect_address_in_use_retried_until_free(open_control_listener);
}

}  // namespace
}  // namespace orvik
