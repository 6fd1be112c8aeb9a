// The service process from the SCM's start to the end of the control server.
#include "service_main.h"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "service/hub/error_log.h"
#include "core/output_log.h"
#include "service/windows/service_run.h"

#ifdef HELPER_WITH_CORE_OPERATIONS
#include "core/core_operations.h"
#endif
#ifdef HELPER_WITH_CONTROL_SERVER
#include "service/hub/service_bootstrap.h"
#endif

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

void stop_tracked_core() {
#ifdef HELPER_WITH_CORE_OPERATIONS
    (void)stop_core();
#endif
}

#ifdef HELPER_WITH_CONTROL_SERVER
CoreOperations core_operations() {
#ifdef HELPER_WITH_CORE_OPERATIONS
    return CoreOperations{start_core, stop_core, [] { return LOG_BUFFER.shared_snapshot(); }, set_process_priority};
#else
    const auto missing = [] { return std::string("core operations not part of this build"); };
    return CoreOperations{[missing](std::string, std::string, std::optional<std::string>) { return missing(); },
                          [] { return std::string(); }, [] { return LOG_BUFFER.shared_snapshot(); },
                          [missing](std::string, bool) { return missing(); }};
#endif
}
#endif

// One per process: the handler and a stop thread may use it after service_main returns.
ServiceRun& service_run() {
    static ServiceRun run{&system_service_status(), {}, stop_tracked_core, [](int status) { std::exit(status); },
                          start_detached};
    return run;
}

}  // namespace

void WINAPI service_main(DWORD argc, LPWSTR* argv) {
    // Copied and not used: the key comes through the environment.
    std::vector<std::wstring> arguments;
    for (DWORD i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : L"");

#ifdef HELPER_WITH_CONTROL_SERVER
    auto runtime = create_service_runtime();
    if (!runtime) return;  // nothing reported, nothing logged
    run_service_body(service_run(), ServiceBody{
                                        [&]() -> std::expected<void, ListenerFailure> {
                                            auto served = run_control_server(**runtime, core_operations());
                                            if (!served) {
                                                return std::unexpected(
                                                    ListenerFailure{served.error().message, served.error().code});
                                            }
                                            return {};
                                        },
                                        [](std::string_view message) { write_service_error_log(message); },
                                    });
    // The runtime shuts down here, when its holder goes.
#else
    run_service_body(service_run(), ServiceBody{
                                        [] {
                                            return std::expected<void, ListenerFailure>(std::unexpected(
                                                ListenerFailure{"control server not part of this build", 0}));
                                        },
                                        [](std::string_view message) { write_service_error_log(message); },
                                    });
#endif
}

}  // namespace orvik
