#include "core/windows/core_process.h"

#include <string_view>
#include <system_error>
#include <utility>
#include <thread>

#include "core/output_log.h"
#include "core/start_parameters.h"
#include "core/windows/stderr_forwarder.h"
#include "core/windows/verify_core.h"
#include "support/utf16.h"

namespace orvik {

CoreSlot CORE_PROCESS;

namespace {

// Terminates the tracked core with exit code 1 and waits for it; failures are ignored
// (Windows refuses to terminate a process that has already ended). Slot lock held.
void stop_tracked(std::optional<CoreProcess>& slot) {
    std::optional<CoreProcess> core = std::exchange(slot, std::nullopt);
    if (!core) return;
    TerminateProcess(core->process.get(), 1);
    WaitForSingleObject(core->process.get(), INFINITE);
    // Read and dropped on purpose: a stopped core is forgotten, and no answer or log
    // line says how it ended (1 from above, or its own code if it had already exited).
    DWORD exit_code = 0;
    (void)GetExitCodeProcess(core->process.get(), &exit_code);
}

std::string fail(std::string text) {
    push_log(text);
    return text;
}

void start_forwarder(OwnedHandle read_end) {
    try {
        std::thread(forward_core_stderr, std::move(read_end)).detach();
    } catch (const std::system_error&) {
        // No thread: the read end closes and the core's standard error is not kept.
    }
}

}  // namespace

std::string start_core(std::string path, std::string arg, std::optional<std::string> home_dir, CoreCalls& calls) {
    if (auto refused = refused_start_parameters(arg, home_dir)) return fail(std::move(*refused));
    auto verified = verify_core_executable(std::move(path), calls);
    if (!verified) return fail(std::move(verified.error()));
    const std::wstring wide_arg = utf8_to_utf16<wchar_t>(arg);
    std::optional<std::wstring> safe_paths;
    if (home_dir) safe_paths = utf8_to_utf16<wchar_t>(*home_dir);

    std::lock_guard lock(CORE_PROCESS.mutex);
    stop_tracked(CORE_PROCESS.core);
    std::expected<LaunchedCore, std::string> launched = std::unexpected(std::string());
    {
        const VerifiedCoreFile file = std::move(*verified);
        launched = launch_core(file, wide_arg, safe_paths, calls);
    }  // unlocked and closed once the core runs, or failed to
    if (!launched) return fail(std::move(launched.error()));
    CORE_PROCESS.core = std::move(launched->core);
    start_forwarder(std::move(launched->stderr_read));
    return {};
}

std::string start_core(std::string path, std::string arg, std::optional<std::string> home_dir) {
    return start_core(std::move(path), std::move(arg), std::move(home_dir), system_core_calls());
}

std::string stop_core() {
    std::lock_guard lock(CORE_PROCESS.mutex);
    stop_tracked(CORE_PROCESS.core);
    return {};
}

}  // namespace orvik
