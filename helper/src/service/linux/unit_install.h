#pragma once
// install and uninstall on Linux: the key file and the two units below a root folder
// ("" for the machine itself, a temporary folder in tests), systemctl behind Systemctl.
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "entry/run_entry.h"
#include "service/linux/systemctl.h"

namespace orvik {

struct UnitInstallDeps {
    Systemctl& systemctl;
    std::string root;
    // The absolute path ExecStart= names.
    std::function<std::expected<std::string, std::string>()> executable_path;
    // Why install must not name that path, if so (placement_check.h).
    std::function<std::optional<std::string>(const std::string&)> placement_problem;
};

// Where the key and the units live below `root`.
std::string key_directory(const std::string& root);
std::string unit_directory(const std::string& root);

// What uninstall found.
using UnitsRemoved = Uninstalled;

// Refuses, before anything changes, a program that others could change and a
// --keep-auth-key with no key stored. Then stores the key (or keeps it), writes both
// units over what an earlier install left (each replaced whole), removes the key when
// there is none, daemon-reload, enables and starts the socket, restarts the service.
// An earlier installation is never removed first, so a failure leaves it or the new
// one. A failure names the step, says what is left, and carries its exit status.
std::expected<void, Failure> install_units(const InstallRequest& request, const UnitInstallDeps& deps);

// Stops and disables both units, removes them and the key, daemon-reload.
std::expected<UnitsRemoved, Failure> uninstall_units(const UnitInstallDeps& deps);

// The program's own file, /proc/self/exe resolved; refused when it was deleted.
std::expected<std::string, std::string> own_executable_path();

// The key text in `path` without trailing line ends; nothing when missing, empty or
// unreadable.
std::optional<std::string> read_key_file(const std::string& path);

}  // namespace orvik
