#pragma once
// The command line of helper.exe: one of four modes, chosen in a fixed order.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entry_point_key.h"
#include "service/windows/service_install.h"
#include "service/windows/win_error.h"

namespace orvik {

// The one line install and uninstall print on standard output when they succeed.
std::string installed_line(bool with_key);
std::string uninstalled_line(const Uninstalled& outcome);

// What the modes reach: Windows calls and the service's installation; the real ones
// are in main.cpp.
class EntryCalls {
public:
    virtual ~EntryCalls() = default;
    // WriteFile of `bytes` to standard output in one write; false on failure.
    virtual bool write_stdout(std::string_view bytes) = 0;
    // WriteFile of `line` to standard error; a failure is ignored.
    virtual void write_stderr(std::string_view line) = 0;
    virtual std::expected<void, WinError> install_service(const std::optional<std::string>& key) = 0;
    virtual std::expected<Uninstalled, WinError> uninstall_service() = 0;
    virtual std::optional<std::string> read_stored_auth_key() = 0;
    // SetEnvironmentVariableW of HELPER_AUTH_KEY; false on failure.
    virtual bool set_auth_key_variable(const std::string& key) = 0;
    // StartServiceCtrlDispatcherW with the service's table; returns once it has stopped.
    virtual std::expected<void, WinError> run_service_dispatcher() = 0;
};

inline constexpr int EXIT_STOPPED_AT_ONCE = 2;

// Ends the dispatcher's error line when it failed with 1063 (not started by the SCM).
inline constexpr std::string_view DISPATCHER_CONSOLE_HINT =
    "; helper.exe runs as a service, from a console use: install --auth-key KEY | uninstall | --core-sha256";

// `args` without the program path, each still to be checked as Unicode: nothing for
// an element that is not. Yields the exit status. install refuses (status 1, one
// "Error: " line, nothing called) a key that install_key_problem refuses; install
// without a key, or with "--auth-key" as the last word, installs without one.
int run_entry(const std::vector<std::optional<std::string>>& args, std::string_view core_digest, EntryCalls& calls);

}  // namespace orvik
