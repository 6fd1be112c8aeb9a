#pragma once
// Where the control API listens, on every platform: 127.0.0.1:45678, built in. The bind
// is retried while the port is in use, and a listener that cannot be set up says so in
// one message with the platform's error code. Each platform's listener
// (service/windows/control_listener.h, service/linux/control_listener.h) opens the socket.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <thread>

namespace orvik {

inline constexpr char CONTROL_SERVER_ADDRESS[] = "127.0.0.1";
inline constexpr std::uint16_t CONTROL_SERVER_PORT = 45678;

struct ListenerSetupError {
    std::string message;  // "error binding to 127.0.0.1:PORT: " and the system's description
    std::uint32_t code;   // the platform's error: errno on Linux, the Winsock error on Windows
};

// A bind that finds the address in use (another program's socket on the port, or a
// connection of the last run still in TIME-WAIT) is tried again at this pace.
struct BindRetry {
    std::chrono::milliseconds every{250};
    std::chrono::milliseconds within{std::chrono::seconds(10)};
};

// Calls `attempt` (a fresh socket, bound and listening, or the platform's error code)
// until it succeeds, fails with anything but `address_in_use`, or `retry.within` has
// passed; yields the last outcome.
template <class Attempt>
auto retry_bind(Attempt attempt, int address_in_use, BindRetry retry) -> decltype(attempt()) {
    const auto deadline = std::chrono::steady_clock::now() + retry.within;
    auto bound = attempt();
    while (!bound && bound.error() == address_in_use && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(retry.every);
        bound = attempt();
    }
    return bound;
}

// The failure to set up the listener on `port`: `code` and its text as the platform gives them.
inline ListenerSetupError listener_setup_error(std::uint16_t port, int code, std::string_view description) {
    return ListenerSetupError{"error binding to " + std::string(CONTROL_SERVER_ADDRESS) + ":" + std::to_string(port) +
                                  ": " + std::string(description),
                              static_cast<std::uint32_t>(code)};
}

}  // namespace orvik
