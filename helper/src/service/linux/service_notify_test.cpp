#include "service/linux/service_notify.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>

namespace orvik {
namespace {

// A datagram socket bound at `address` (a path, or '@' and an abstract name).
int bound_receiver(const std::string& address) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path, address.data(), address.size());
    if (address[0] == '@') where.sun_path[0] = '\0';
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&where), size), 0) << address;
    return fd;
}

// The first datagram within 5 s, or nothing.
std::string receive(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return "";
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

class Notify : public ::testing::TestWithParam<const char*> {};

TEST_P(Notify, SendsReadyOnceAndRemovesTheVariable) {
    const std::string suffix = "orvik-notify-" + std::to_string(::getpid());
    const std::string address =
        std::string(GetParam()) == "path" ? (std::filesystem::temp_directory_path() / suffix).string() : "@" + suffix;
    if (address[0] == '/') std::filesystem::remove(address);
    const int fd = bound_receiver(address);
    ::setenv("NOTIFY_SOCKET", address.c_str(), 1);
    ASSERT_TRUE(notify_ready());
    EXPECT_EQ(receive(fd), "READY=1");
    EXPECT_EQ(::getenv("NOTIFY_SOCKET"), nullptr);
    ::close(fd);
    if (address[0] == '/') std::filesystem::remove(address);
}

INSTANTIATE_TEST_SUITE_P(Addresses, Notify, ::testing::Values("path", "abstract"));

TEST(NotifyWithout, AVariableIsNothingToDo) {
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_TRUE(notify_ready());
}

TEST(NotifyWithout, AReceiverIsAnErrorNamingTheAddress) {
    const auto sent = send_notify_message("@orvik-notify-nobody-" + std::to_string(::getpid()), "READY=1");
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().find("Connection refused"), std::string::npos) << sent.error();
}

TEST(NotifyWithout, ARelativeAddressIsRefused) {
    EXPECT_FALSE(send_notify_message("relative/name", "READY=1"));
    EXPECT_FALSE(send_notify_message("", "READY=1"));
}

}  // namespace
}  // namespace orvik
