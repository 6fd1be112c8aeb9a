#include "entry_point.h"

#include <algorithm>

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

}  // namespace

std::optional<std::string> find_auth_key(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--auth-key") return args[i + 1];
    }
    return std::nullopt;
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
    if (!args.empty() && args[0] == "install") return finish(calls.install_service(find_auth_key(args)), calls);
    if (!args.empty() && args[0] == "uninstall") return finish(calls.uninstall_service(), calls);

    if (std::find(args.begin(), args.end(), "--service") != args.end()) {
        std::optional<std::string> key = find_auth_key(args);
        if (!key) key = calls.read_stored_auth_key();
        if (key && !calls.set_auth_key_variable(*key)) return EXIT_STOPPED_AT_ONCE;
    }
    return finish_dispatcher(calls.run_service_dispatcher(), calls);
}

}  // namespace orvik
