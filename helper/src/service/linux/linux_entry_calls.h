#pragma once
// What helper's command line reaches on Linux: standard output and error, the result
// file, key files, the two systemd units and the key store, the service.
#include <memory>
#include <string_view>

#include "entry/run_entry.h"

namespace orvik {

// Printed when no mode is named.
inline constexpr std::string_view LINUX_USAGE =
    "helper runs as a systemd service: install [--auth-key-file PATH|- | --keep-auth-key] [--result-file PATH] | "
    "uninstall [--result-file PATH] | --service [--auth-key-file PATH|-] | --version | --core-sha256";

// The machine's own calls; the result file, once made, is closed with the object.
std::unique_ptr<EntryCalls> system_linux_entry_calls();

}  // namespace orvik
