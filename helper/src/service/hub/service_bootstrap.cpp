#include "service/hub/service_bootstrap.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

#include "service/hub/auth.h"
#include "service/hub/control_server.h"
#include "service/hub/accept_loop.h"
#include "support/win_error_text.h"

namespace orvik {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

ListenerSetupError setup_error(std::uint16_t port, int code) {
    return ListenerSetupError{"error binding to " + std::string(CONTROL_SERVER_ADDRESS) + ":" + std::to_string(port) +
                                  ": " + io_error_text(static_cast<DWORD>(code)),
                              static_cast<std::uint32_t>(code)};
}

int start_winsock() {
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        WSADATA data{};
        result = WSAStartup(MAKEWORD(2, 2), &data);
    });
    return result;
}

struct SocketCloser {
    SOCKET s;
    ~SocketCloser() {
        if (s != INVALID_SOCKET) closesocket(s);
    }
};

}  // namespace

// One worker per logical processor as the system reports it (GetSystemInfo), whatever
// affinity the service was started with.
std::expected<std::unique_ptr<Runtime>, std::string> create_service_runtime() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return Runtime::create(std::max<unsigned>(1, info.dwNumberOfProcessors));
}

namespace {

// One attempt: the socket, bound and listening, or the Winsock error.
std::expected<SOCKET, int> bound_socket(std::uint16_t port) {
    // Asio's acceptor would switch SO_REUSEADDR on: the socket is made by hand.
    SocketCloser sock{
        WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)};
    if (sock.s == INVALID_SOCKET) return std::unexpected(WSAGetLastError());
    // No other socket may bind the port while this one holds it, not even one that
    // asks for address reuse.
    const BOOL exclusive = TRUE;
    if (setsockopt(sock.s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive) != 0)
        return std::unexpected(WSAGetLastError());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(sock.s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(sock.s, kListenBacklog) != 0) {
        return std::unexpected(WSAGetLastError());
    }
    u_long non_blocking = 1;
    if (ioctlsocket(sock.s, FIONBIO, &non_blocking) != 0) return std::unexpected(WSAGetLastError());
    return std::exchange(sock.s, INVALID_SOCKET);
}

}  // namespace

std::expected<tcp::acceptor, ListenerSetupError> open_control_listener(asio::io_context& io, std::uint16_t port,
                                                                       BindRetry retry) {
    if (const int e = start_winsock(); e != 0) return std::unexpected(setup_error(port, e));
    const auto deadline = std::chrono::steady_clock::now() + retry.within;
    auto bound = bound_socket(port);
    while (!bound && bound.error() == WSAEADDRINUSE && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(retry.every);
        bound = bound_socket(port);
    }
    if (!bound) return std::unexpected(setup_error(port, bound.error()));
    SocketCloser sock{*bound};

    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.assign(tcp::v4(), sock.s, ec);  // registers it with the I/O driver
    if (ec) return std::unexpected(setup_error(port, ec.value()));
    sock.s = INVALID_SOCKET;  // the acceptor owns it now
    (void)acceptor.local_endpoint(ec);
    if (ec) return std::unexpected(setup_error(port, ec.value()));
    return acceptor;
}

std::expected<void, ListenerSetupError> run_control_server(Runtime& runtime, CoreOperations operations) {
    // Before the socket exists, so no request can arrive ahead of the key.
    load_auth_key();
    auto acceptor = open_control_listener(runtime.io());
    if (!acceptor) return std::unexpected(acceptor.error());
    (void)serve_control_api(runtime, *acceptor, std::move(operations));
    return {};
}

}  // namespace orvik
