#pragma once
// The listener systemd hands over when orvik-helper.socket activates the service:
// LISTEN_FDS=1 for this process (LISTEN_PID), at descriptor 3.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "service/hub/control_address.h"

namespace orvik {

inline constexpr int ACTIVATION_FD = 3;

// Descriptor 3 when systemd passed it to this process, checked to be a listening IPv4
// stream socket bound to 127.0.0.1:`port`, made close-on-exec and non-blocking; nothing
// when no socket was passed to this process. LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES
// are removed either way, so the core never sees them. The error is one line.
std::expected<std::optional<int>, std::string> take_activation_socket(std::uint16_t port = CONTROL_SERVER_PORT);

}  // namespace orvik
