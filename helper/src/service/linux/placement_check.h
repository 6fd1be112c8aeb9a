#pragma once
// Where install lets the service's program lie: systemd runs that path as root at every
// start, so whoever may replace the file, or rename a folder above it, runs code as
// root; and a place emptied at boot (a tmpfs, /tmp) is anyone's again after a reboot.
#include <optional>
#include <string>

namespace orvik {

// Nothing when the file at the absolute path `path` lies where only root can change it,
// now and after a reboot (support/root_only_place.h); else why not, one line.
std::optional<std::string> placement_problem(const std::string& path);

// The refusal install reports for that reason.
std::string placement_refusal(const std::string& reason);

}  // namespace orvik
