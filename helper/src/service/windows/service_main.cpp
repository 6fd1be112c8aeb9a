// The service process from the SCM's start to the end of the control server.
#include "service/windows/service_main.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/core_operations.h"
#include "core/output_log.h"
#include "service/hub/error_log.h"
#include "service/windows/control_listener.h"
#include "service/windows/service_install.h"
#include "service/windows/service_run.h"
#include "service/system_operation_table.h"

namespace orvik {
namespace {

bool start_detached(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void stop_tracked_core() { (void)stop_core(); }

// Install checked the placement once; an access list may have been opened since, and
// the service would then run with what others put beside it.
std::optional<std::string> own_placement_refusal() {
    auto path = own_executable_path();
    if (!path) return "refused to serve: " + describe(path.error());
    if (auto reason = unprotected_service_placement(*path)) return "refused to serve: " + placement_refusal(*reason);
    return std::nullopt;
}

// One per process: the handler and a stop thread may use it after service_main returns.
ServiceRun& service_run() {
    static ServiceRun run{
        &system_service_status(), {}, stop_tracked_core, [](int status) { std::exit(status); }, start_detached};
    return run;
}

}  // namespace

void WINAPI service_main(DWORD argc, LPWSTR* argv) {
    // Copied and not used: the key comes through the environment.
    std::vector<std::wstring> arguments;
    for (DWORD i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : L"");

    auto runtime = create_service_runtime();
    if (!runtime) return;  // nothing reported, nothing logged
    run_service_body(service_run(),
                     ServiceBody{
                         [&]() -> std::expected<void, ListenerFailure> {
                             auto served = run_control_server(**runtime, system_core_operations());
                             if (!served) {
                                 return std::unexpected(ListenerFailure{served.error().message, served.error().code});
                             }
                             return {};
                         },
                         [](std::string_view message) { write_service_error_log(message); },
                         own_placement_refusal,
                     });
    // The runtime shuts down here, when its holder goes.
}

}  // namespace orvik
