#include "service/linux/socket_activation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "support/errno_text.h"

namespace orvik {
namespace {

std::optional<long> number(const char* text) {
    if (text == nullptr) return std::nullopt;
    const std::string_view view(text);
    long value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size()) return std::nullopt;
    return value;
}

std::optional<int> int_option(int fd, int name) {
    int value = 0;
    socklen_t size = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, name, &value, &size) != 0) return std::nullopt;
    return value;
}

bool bound_to(int fd, std::uint16_t port) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET) {
        return false;
    }
    return address.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && address.sin_port == htons(port);
}

// Anything else would serve the API elsewhere than the loopback address it is meant for.
std::expected<void, std::string> check_listener(int fd, std::uint16_t port) {
    const bool listening = int_option(fd, SO_ACCEPTCONN) == 1 && int_option(fd, SO_DOMAIN) == AF_INET &&
                           int_option(fd, SO_TYPE) == SOCK_STREAM;
    if (!listening || !bound_to(fd, port)) {
        return std::unexpected("the socket systemd passed is not a stream socket listening on " +
                               std::string(CONTROL_SERVER_ADDRESS) + ":" + std::to_string(port));
    }
    const int fd_flags = ::fcntl(fd, F_GETFD);
    const int fl_flags = ::fcntl(fd, F_GETFL);
    if (fd_flags < 0 || fl_flags < 0 || ::fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC) != 0 ||
        ::fcntl(fd, F_SETFL, fl_flags | O_NONBLOCK) != 0) {
        return std::unexpected("fcntl of the socket systemd passed: " + errno_text(errno));
    }
    return {};
}

}  // namespace

std::expected<std::optional<int>, std::string> take_activation_socket(std::uint16_t port) {
    const std::optional<long> pid = number(::getenv("LISTEN_PID"));
    const char* fds_text = ::getenv("LISTEN_FDS");
    const std::optional<long> fds = number(fds_text);
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (!pid || *pid != ::getpid() || fds_text == nullptr) return std::nullopt;  // none, or not for this process
    if (fds != 1) {
        return std::unexpected("systemd passed " +
                               (fds ? std::to_string(*fds) : std::string("an unreadable count of")) +
                               " sockets; the service takes exactly one");
    }
    if (auto checked = check_listener(ACTIVATION_FD, port); !checked) return std::unexpected(checked.error());
    return ACTIVATION_FD;
}

}  // namespace orvik
