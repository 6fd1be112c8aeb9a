#pragma once
// The command line of helper on Linux: the words and the order of the Windows one
// (--core-sha256, install, uninstall, --service), over LinuxEntryCalls so that the
// choice is tested with a fake; the real calls are in helper_main.cpp.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

// What uninstall found.
enum class UnitsRemoved { removed, not_installed };

class LinuxEntryCalls {
public:
    virtual ~LinuxEntryCalls() = default;
    // One write of `bytes` to standard output; false on failure.
    virtual bool write_stdout(std::string_view bytes) = 0;
    // `line` to standard error; a failure is ignored.
    virtual void write_stderr(std::string_view line) = 0;
    virtual bool is_root() = 0;
    // A failure's text without "Error: ".
    virtual std::expected<void, std::string> install_service(const std::optional<std::string>& key) = 0;
    virtual std::expected<UnitsRemoved, std::string> uninstall_service() = 0;
    // The key systemd handed over ($CREDENTIALS_DIRECTORY/helper.key); nothing when
    // not started with one.
    virtual std::optional<std::string> read_credential_key() = 0;
    // The key install stored; nothing when there is none or it cannot be read.
    virtual std::optional<std::string> read_stored_auth_key() = 0;
    // Serves until stopped; the exit status. `key` wins over an inherited HELPER_AUTH_KEY.
    virtual int run_service(const std::optional<std::string>& key) = 0;
};

inline constexpr int EXIT_STOPPED_AT_ONCE = 2;

inline constexpr std::string_view LINUX_USAGE_LINE =
    "Error: helper runs as a systemd service: install [--auth-key KEY] | uninstall | --service [--auth-key KEY] | "
    "--core-sha256\n";

// The one line install and uninstall print on standard output when they succeed.
std::string linux_installed_line(bool with_key);
std::string linux_uninstalled_line(UnitsRemoved outcome);

// `args` without the program path. Yields the exit status.
int run_linux_entry(const std::vector<std::string>& args, std::string_view core_digest, LinuxEntryCalls& calls);

}  // namespace orvik
