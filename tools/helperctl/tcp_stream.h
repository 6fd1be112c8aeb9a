#pragma once
// A blocking TCP connection to host:port, for the two HTTP clients.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace orvik::ctl {

class TcpStream {
public:
    static std::expected<TcpStream, std::string> connect(const std::string& host, const std::string& port);
    TcpStream(TcpStream&& other) noexcept;
    TcpStream& operator=(TcpStream&&) = delete;
    TcpStream(const TcpStream&) = delete;
    ~TcpStream();

    std::expected<void, std::string> write_all(std::string_view bytes);
    // 0 at the end of the stream.
    std::expected<std::size_t, std::string> read_some(char* buffer, std::size_t size);

private:
    explicit TcpStream(std::intptr_t socket) : socket_(socket) {}
    std::intptr_t socket_;
};

}  // namespace orvik::ctl
