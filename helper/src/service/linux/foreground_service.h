#pragma once
// helper run by hand on Linux (no service manager): serves the control API in the
// foreground until SIGTERM or SIGINT, then ends the core and exits 0.
#include <optional>
#include <string>

namespace orvik {

// `key`: the command line's --auth-key, if any; else HELPER_AUTH_KEY as inherited. The
// key is read once and removed from the environment, so no core inherits it. Yields the
// exit status: 1 when the listener could not be opened (the reason on standard error).
int run_foreground_service(const std::optional<std::string>& key);

}  // namespace orvik
