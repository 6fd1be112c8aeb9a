#include "service/linux/service_notify.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "support/errno_text.h"
#include "support/unique_fd.h"

namespace orvik {

std::expected<void, std::string> send_notify_message(std::string_view address, std::string_view message) {
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    if (address.empty() || (address.front() != '/' && address.front() != '@') ||
        address.size() > sizeof target.sun_path) {
        return std::unexpected("NOTIFY_SOCKET is neither a path nor an abstract name");
    }
    std::memcpy(target.sun_path, address.data(), address.size());
    if (address.front() == '@') target.sun_path[0] = '\0';  // abstract: no terminator, exact length
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());

    const UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected("socket for NOTIFY_SOCKET: " + errno_text(errno));
    const ssize_t sent = ::sendto(fd.get(), message.data(), message.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&target), size);
    if (sent != static_cast<ssize_t>(message.size())) {
        return std::unexpected("sendto NOTIFY_SOCKET " + std::string(address) + ": " + errno_text(errno));
    }
    return {};
}

std::expected<void, std::string> notify_ready() {
    const char* address = ::getenv("NOTIFY_SOCKET");
    if (address == nullptr || *address == '\0') return {};
    const std::string copy(address);
    ::unsetenv("NOTIFY_SOCKET");
    return send_notify_message(copy, "READY=1");
}

}  // namespace orvik
