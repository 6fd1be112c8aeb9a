#include "entry_point.h"

#include <algorithm>

#include "entry_point_key.h"
#include "service/windows/service_names.h"

namespace orvik {
namespace {

int finish(const std::expected<void, WinError>& result, EntryCalls& calls, std::string_view hint = {}) {
    if (result) return 0;
    calls.write_stderr("Error: " + describe(result.error()) + std::string(hint) + "\n");
    return 1;
}

// Started from a console rather than by the SCM: a newcomer reads the bare 1063 as a
// crash, so the line also names what the program does from a console.
int finish_dispatcher(const std::expected<void, WinError>& result, EntryCalls& calls) {
    const bool from_console = !result && result.error().code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    return finish(result, calls, from_console ? DISPATCHER_CONSOLE_HINT : std::string_view{});
}

// The service's name as the lines print it (ASCII).
std::string service_name() {
    std::string name;
    for (const wchar_t* c = SERVICE_NAME; *c; ++c) name.push_back(static_cast<char>(*c));
    return name;
}

int install(const std::optional<std::string>& key, EntryCalls& calls) {
    if (key) {
        if (auto problem = install_key_problem(*key)) {
            calls.write_stderr("Error: " + *problem + "\n");
            return 1;
        }
    }
    if (auto installed = calls.install_service(key); !installed) return finish(installed, calls);
    (void)calls.write_stdout(installed_line(key.has_value()));  // installed all the same
    return 0;
}

int uninstall(EntryCalls& calls) {
    auto uninstalled = calls.uninstall_service();
    if (!uninstalled) return finish(std::unexpected(uninstalled.error()), calls);
    (void)calls.write_stdout(uninstalled_line(*uninstalled));
    return 0;
}

}  // namespace

std::string installed_line(bool with_key) {
    return "Installed " + service_name() +
           (with_key ? std::string() : " without a key: every signed request will be refused") + "\n";
}

std::string uninstalled_line(const Uninstalled& outcome) {
    switch (outcome.what) {
        case Uninstalled::What::removed: return "Uninstalled " + service_name() + "\n";
        case Uninstalled::What::not_installed: return service_name() + " was not installed\n";
        case Uninstalled::What::not_removed: break;
    }
    return service_name() +
           " was not removed: " + (outcome.reason ? describe(*outcome.reason) : std::string("it could not be opened")) +
           "\n";
}

int run_entry(const std::vector<std::optional<std::string>>& raw, std::string_view core_digest, EntryCalls& calls) {
    // 1. The digest switch wins over everything, but only up to the first non-Unicode
    //    argument, which stops the program.
    std::vector<std::string> args;
    for (const auto& arg : raw) {
        if (!arg) return EXIT_STOPPED_AT_ONCE;
        if (*arg == "--core-sha256") {
            std::string line(core_digest);
            line.push_back('\n');
            return calls.write_stdout(line) ? 0 : EXIT_STOPPED_AT_ONCE;
        }
        args.push_back(*arg);
    }
    if (!args.empty() && args[0] == "install") return install(find_auth_key(args), calls);
    if (!args.empty() && args[0] == "uninstall") return uninstall(calls);

    if (std::find(args.begin(), args.end(), "--service") != args.end()) {
        std::optional<std::string> key = find_auth_key(args);
        if (!key) key = calls.read_stored_auth_key();
        if (key && !calls.set_auth_key_variable(*key)) return EXIT_STOPPED_AT_ONCE;
    }
    return finish_dispatcher(calls.run_service_dispatcher(), calls);
}

}  // namespace orvik
