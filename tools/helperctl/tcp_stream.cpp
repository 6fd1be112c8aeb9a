/*
 * Implements a blocking TCP connection over Winsock or POSIX sockets, with the differences in
 * handle type, error text and start-up kept mostly in small helpers. connect resolves the host and
 * tries its addresses in order until one accepts. The resulting TcpStream is the sole owner of the
 * socket and closes it when destroyed. Failures are returned as text that includes the system's
 * reason.
 */
#include "tcp_stream.h"

#include <cstdint>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "support/win_error_text.h"
#else
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace orvik::ctl {
namespace {

#ifdef _WIN32
// Marks a stream that owns nothing. Handles are held as intptr_t so that the class is the same on
// both platforms.
constexpr std::intptr_t kNoSocket = static_cast<std::intptr_t>(INVALID_SOCKET);
// The system's text, as on Linux: "No connection could be made ... (os error 10061)".
std::string last_error() { return io_error_text(static_cast<DWORD>(WSAGetLastError())); }
std::string resolve_error(int code) { return io_error_text(static_cast<DWORD>(code)); }
void close_socket(std::intptr_t s) { closesocket(static_cast<SOCKET>(s)); }
bool start_sockets() {
    // The static initializer runs WSAStartup once per process, even with concurrent callers, and
    // later calls reuse its result.
    static const bool ok = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}
#else
constexpr std::intptr_t kNoSocket = -1;
std::string last_error() { return std::strerror(errno); }
// getaddrinfo reports failures in its own code range here, which strerror would misread.
std::string resolve_error(int code) { return gai_strerror(code); }
void close_socket(std::intptr_t s) { ::close(static_cast<int>(s)); }
bool start_sockets() { return true; }
#endif

}  // namespace

std::expected<TcpStream, std::string> TcpStream::connect(const std::string& host, const std::string& port) {
    if (!start_sockets()) return std::unexpected(std::string("cannot start Windows Sockets"));
    addrinfo hints{};
    // Accepts both IPv4 and IPv6 addresses.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int e = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0) {
        return std::unexpected("cannot resolve " + host + ": " + resolve_error(e));
    }
    std::string failure = "no address for " + host;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const auto s = static_cast<std::intptr_t>(socket(a->ai_family, a->ai_socktype, a->ai_protocol));
        if (s == kNoSocket) {
            failure = last_error();
            continue;
        }
#ifdef _WIN32
        const bool connected = ::connect(static_cast<SOCKET>(s), a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0;
#else
        const bool connected = ::connect(static_cast<int>(s), a->ai_addr, a->ai_addrlen) == 0;
#endif
        if (connected) {
            freeaddrinfo(found);
            return TcpStream(s);
        }
        // The error is read before the socket is closed, because closing can overwrite it.
        failure = last_error();
        close_socket(s);
    }
    freeaddrinfo(found);
    return std::unexpected("cannot connect to " + host + ":" + port + ": " + failure);
}

// The source is left with kNoSocket, so its destructor does not close the handle a second time.
TcpStream::TcpStream(TcpStream&& other) noexcept : socket_(std::exchange(other.socket_, kNoSocket)) {}

TcpStream::~TcpStream() {
    if (socket_ != kNoSocket) close_socket(socket_);
}

std::expected<void, std::string> TcpStream::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
#ifdef _WIN32
        const int n = send(static_cast<SOCKET>(socket_), bytes.data(), static_cast<int>(bytes.size()), 0);
#else
        // MSG_NOSIGNAL makes a closed peer show up as an error return; otherwise SIGPIPE could end
        // the process.
        const auto n = ::send(static_cast<int>(socket_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
#endif
        if (n <= 0) return std::unexpected("send failed: " + last_error());
        // The system may accept only part of the data, so the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Returns as soon as some bytes are there, perhaps fewer than size, so callers must loop.
std::expected<std::size_t, std::string> TcpStream::read_some(char* buffer, std::size_t size) {
#ifdef _WIN32
    const int n = recv(static_cast<SOCKET>(socket_), buffer, static_cast<int>(size), 0);
#else
    const auto n = ::recv(static_cast<int>(socket_), buffer, size, 0);
#endif
    if (n < 0) return std::unexpected("receive failed: " + last_error());
    return static_cast<std::size_t>(n);
}

}  // namespace orvik::ctl
