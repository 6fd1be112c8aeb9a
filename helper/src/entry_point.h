#pragma once
// The command line of helper.exe: one of four modes, chosen in a fixed order.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/windows/win_error.h"

namespace orvik {

// The value after the first "--auth-key" among all but the last element, verbatim.
std::optional<std::string> find_auth_key(const std::vector<std::string>& args);

// What the modes reach; the real ones are in main.cpp.
struct EntryDeps {
    std::function<bool(std::string_view bytes)> write_stdout;  // one write; false on failure
    std::function<void(std::string_view line)> write_stderr;
    std::function<std::expected<void, WinError>(const std::optional<std::string>& key)> install_service;
    std::function<std::expected<void, WinError>()> uninstall_service;
    std::function<std::optional<std::string>()> read_stored_auth_key;
    std::function<bool(const std::string& key)> set_auth_key_variable;  // false on failure
    std::function<std::expected<void, WinError>()> run_service_dispatcher;
};

inline constexpr int EXIT_STOPPED_AT_ONCE = 2;

// Ends the dispatcher's error line when it failed with 1063 (not started by the SCM).
inline constexpr std::string_view DISPATCHER_CONSOLE_HINT =
    "; helper.exe runs as a service, from a console use: install --auth-key KEY | uninstall | --core-sha256";

// `args` without the program path, each still to be checked as Unicode: nothing for
// an element that is not. Yields the exit status.
int run_entry(const std::vector<std::optional<std::string>>& args, std::string_view core_digest,
              const EntryDeps& deps);

}  // namespace orvik
