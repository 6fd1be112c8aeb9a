#include "core/windows/core_process.h"

#include <expected>
#include <string_view>
#include <utility>

#include "core/start_sequence.h"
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

struct WindowsStartSteps {
    using Verified = VerifiedCoreFile;
    using Launched = LaunchedCore;
    using ReadEnd = OwnedHandle;
    static constexpr void (*forward)(OwnedHandle) = &forward_core_stderr;

    CoreCalls& calls;

    StepResult<VerifiedCoreFile> verify(std::string path) const {
        return verify_core_executable(std::move(path), calls);
    }

    std::mutex& slot_mutex() const { return CORE_PROCESS.mutex; }

    void stop_tracked() const { orvik::stop_tracked(CORE_PROCESS.core); }

    // The file is unlocked and closed once the core runs, or failed to.
    StepResult<LaunchedCore> launch(VerifiedCoreFile file, std::string_view arg,
                                    const std::optional<std::string>& home_dir) const {
        std::optional<std::wstring> safe_paths;
        if (home_dir) safe_paths = utf8_to_utf16<wchar_t>(*home_dir);
        return launch_core(file, utf8_to_utf16<wchar_t>(arg), safe_paths, calls);
    }

    OwnedHandle track(LaunchedCore launched) const {
        CORE_PROCESS.core = std::move(launched.core);
        return std::move(launched.stderr_read);
    }
};

}  // namespace

std::string start_core(std::string path, std::string arg, std::optional<std::string> home_dir, CoreCalls& calls) {
    WindowsStartSteps steps{calls};
    return start_core_in_order(steps, std::move(path), std::move(arg), std::move(home_dir));
}

void end_tracked_core() {
    std::lock_guard lock(CORE_PROCESS.mutex);
    stop_tracked(CORE_PROCESS.core);
}

}  // namespace orvik
