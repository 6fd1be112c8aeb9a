#include "service/linux/linux_entry.h"

#include <algorithm>

#include "entry_point_key.h"
#include "service/linux/systemd_units.h"

namespace orvik {
namespace {

int fail(LinuxEntryCalls& calls, const std::string& message) {
    calls.write_stderr("Error: " + message + "\n");
    return 1;
}

int install(const std::optional<std::string>& key, LinuxEntryCalls& calls) {
    if (key) {
        if (auto problem = install_key_problem(*key)) return fail(calls, *problem);
    }
    if (!calls.is_root()) return fail(calls, "install must be run as root");
    if (auto installed = calls.install_service(key); !installed) return fail(calls, installed.error());
    (void)calls.write_stdout(linux_installed_line(key.has_value()));  // installed all the same
    return 0;
}

int uninstall(LinuxEntryCalls& calls) {
    if (!calls.is_root()) return fail(calls, "uninstall must be run as root");
    auto removed = calls.uninstall_service();
    if (!removed) return fail(calls, removed.error());
    (void)calls.write_stdout(linux_uninstalled_line(*removed));
    return 0;
}

// The command line's key, else the one systemd handed over, else the stored one; with
// none of them the service falls back on an inherited HELPER_AUTH_KEY.
int serve(const std::vector<std::string>& args, LinuxEntryCalls& calls) {
    std::optional<std::string> key = find_auth_key(args);
    if (!key) key = calls.read_credential_key();
    if (!key) key = calls.read_stored_auth_key();
    return calls.run_service(key);
}

}  // namespace

std::string linux_installed_line(bool with_key) {
    return "Installed " + std::string(SERVICE_UNIT_NAME) +
           (with_key ? std::string() : " without a key: every signed request will be refused") + "\n";
}

std::string linux_uninstalled_line(UnitsRemoved outcome) {
    if (outcome == UnitsRemoved::removed) return "Uninstalled " + std::string(SERVICE_UNIT_NAME) + "\n";
    return std::string(SERVICE_UNIT_NAME) + " was not installed\n";
}

int run_linux_entry(const std::vector<std::string>& args, std::string_view core_digest, LinuxEntryCalls& calls) {
    if (std::find(args.begin(), args.end(), "--core-sha256") != args.end()) {
        std::string line(core_digest);
        line.push_back('\n');
        return calls.write_stdout(line) ? 0 : EXIT_STOPPED_AT_ONCE;
    }
    if (!args.empty() && args[0] == "install") return install(find_auth_key(args), calls);
    if (!args.empty() && args[0] == "uninstall") return uninstall(calls);
    if (std::find(args.begin(), args.end(), "--service") != args.end()) return serve(args, calls);
    calls.write_stderr(LINUX_USAGE_LINE);
    return 1;
}

}  // namespace orvik
