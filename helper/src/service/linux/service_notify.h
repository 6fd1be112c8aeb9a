#pragma once
// The readiness message of a Type=notify service, without libsystemd: one datagram on
// the AF_UNIX socket named by $NOTIFY_SOCKET.
#include <expected>
#include <string>
#include <string_view>

namespace orvik {

// Sends `message` to `address`: a path, or an abstract name written with a leading '@'.
// The error is one line.
std::expected<void, std::string> send_notify_message(std::string_view address, std::string_view message);

// "READY=1" to $NOTIFY_SOCKET, then the variable removed, so the core never sees it;
// without the variable (run by hand) there is nothing to do.
std::expected<void, std::string> notify_ready();

}  // namespace orvik
