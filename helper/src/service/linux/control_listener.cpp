#include "service/linux/control_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "support/errno_text.h"
#include "support/unique_fd.h"

namespace orvik {
namespace {

ListenerSetupError setup_error(std::uint16_t port, int error) {
    return listener_setup_error(port, error, errno_text(error));
}

// One attempt: the socket, bound and listening, or the errno.
std::expected<UniqueFd, int> bound_socket(std::uint16_t port) {
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
    if (!sock) return std::unexpected(errno);
    const int on = 1;
    if (::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return std::unexpected(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(sock.get(), SOMAXCONN) != 0)
        return std::unexpected(errno);
    return sock;
}

}  // namespace

std::expected<boost::asio::ip::tcp::acceptor, ListenerSetupError> open_control_listener(boost::asio::io_context& io,
                                                                                        std::uint16_t port,
                                                                                        BindRetry retry) {
    auto bound = retry_bind([port] { return bound_socket(port); }, EADDRINUSE, retry);
    if (!bound) return std::unexpected(setup_error(port, bound.error()));
    boost::asio::ip::tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.assign(boost::asio::ip::tcp::v4(), bound->get(), ec);
    if (ec) return std::unexpected(setup_error(port, ec.value()));
    bound->release();  // the acceptor owns it now
    return acceptor;
}

}  // namespace orvik
