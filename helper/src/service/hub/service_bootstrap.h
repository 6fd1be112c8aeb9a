#pragma once
// The service's control server start-up: the runtime, the key, the listener on
// 127.0.0.1:45678 with its exact socket options, then serving until the loop fails.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "service/hub/operation_table.h"
#include "service/hub/runtime.h"

namespace orvik {

inline constexpr char CONTROL_SERVER_ADDRESS[] = "127.0.0.1";
inline constexpr std::uint16_t CONTROL_SERVER_PORT = 45678;

struct ListenerSetupError {
    std::string message;  // "error binding to 127.0.0.1:45678: " and the system's description
    std::uint32_t code;   // the Winsock error
};

// A bind that finds the address in use (another program's socket on the port, or a
// connection of the last run still in TIME-WAIT) is tried again at this pace.
struct BindRetry {
    std::chrono::milliseconds every{250};
    std::chrono::milliseconds within{std::chrono::seconds(10)};
};

// One worker per logical processor.
std::expected<std::unique_ptr<Runtime>, std::string> create_service_runtime();

// An IPv4 stream socket, non-inheritable and overlapped, without address reuse and
// for exclusive use of its address, bound to 127.0.0.1:`port`, listening (backlog
// 128), non-blocking, owned by runtime's I/O. "Address in use" is retried as `retry`
// says, with a new socket each time.
std::expected<boost::asio::ip::tcp::acceptor, ListenerSetupError> open_control_listener(
    boost::asio::io_context& io, std::uint16_t port = CONTROL_SERVER_PORT, BindRetry retry = {});

// Loads the key, opens the listener and serves. Yields once the serve loop has ended
// (nothing), or the listener could not be set up.
std::expected<void, ListenerSetupError> run_control_server(Runtime& runtime, CoreOperations operations);

}  // namespace orvik
