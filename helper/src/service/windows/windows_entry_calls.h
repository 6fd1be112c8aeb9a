#pragma once
// What helper.exe's command line reaches on Windows: the console, the result file, key
// files, the SCM and the key store, the service dispatcher.
#include <memory>
#include <string_view>

#include "entry/run_entry.h"
#include "service/windows/service_install.h"
#include "service/windows/win_error.h"

namespace orvik {

// Ends the dispatcher's error line when it failed with 1063 (not started by the SCM).
inline constexpr std::string_view DISPATCHER_CONSOLE_HINT =
    "; helper.exe runs as a service, from a console use: install --auth-key-file PATH|- [--keep-auth-key] "
    "[--result-file PATH] | uninstall [--result-file PATH] | --version | --core-sha256";

// The exit status of a failed install or uninstall step.
int install_failure_status(const WinError& error);
Failure uninstall_failure(const ScmRemoval& removal);

// The machine's own calls; `dispatch` runs StartServiceCtrlDispatcherW with the
// service's table. The result file, once made, is closed with the object.
std::unique_ptr<EntryCalls> system_windows_entry_calls(std::expected<void, WinError> (*dispatch)());

}  // namespace orvik
