#include "service/windows/control_listener.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "service/hub/auth.h"
#include "service/hub/control_server.h"
#include "support/win_error_text.h"

// mingw-w64's winsock2.h lacks it; the Windows SDK's ws2def.h defines it so.
#ifndef SOMAXCONN_HINT
#define SOMAXCONN_HINT(b) (-(b))
#endif

namespace orvik {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// As deep as Linux's listeners (its kernel caps SOMAXCONN at net.core.somaxconn, 4096 by
// default), so that a burst of connects is queued, not dropped and sent again a second
// later. Plain SOMAXCONN lets the provider choose, and Windows' TCP/IP then keeps about
// 200; the hint asks for N itself, kept within 200..65535.
constexpr int kControlListenBacklog = SOMAXCONN_HINT(4096);

ListenerSetupError setup_error(std::uint16_t port, int code) {
    return listener_setup_error(port, code, io_error_text(static_cast<DWORD>(code)));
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
        listen(sock.s, kControlListenBacklog) != 0) {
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
    auto bound = retry_bind([port] { return bound_socket(port); }, WSAEADDRINUSE, retry);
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
