#pragma once
// helper's service on Linux, under systemd or run by hand: serves the control API in the
// foreground until SIGTERM or SIGINT, then ends the core and exits 0.
#include <optional>
#include <string>

namespace orvik {

// `key`: as the command line chose it; without one, HELPER_AUTH_KEY as inherited. The
// key is read once and removed from the environment, so no core inherits it. Listens on
// the socket systemd passed, else binds 127.0.0.1:45678 itself; tells a Type=notify
// manager once it serves. Yields the exit status: 1 when there is no listener (the
// reason as an error log line on standard error).
int run_foreground_service(const std::optional<std::string>& key);

}  // namespace orvik
