#pragma once
// The one tracked core on Windows, the platform's steps of a start (their order is
// core/start_sequence.h's) and the stop. The operations themselves are declared in
// core/core_operations.h.
#include <mutex>
#include <optional>
#include <string>

#include "core/windows/core_launch.h"
#include "core/core_operations.h"

namespace orvik {

// At most one core is tracked. Start holds the mutex from stopping the old core until
// the new one is recorded; stop holds it through terminate and wait.
struct CoreSlot {
    std::mutex mutex;
    std::optional<CoreProcess> core;
};

extern CoreSlot CORE_PROCESS;

// start_core with the Windows calls of the check and the launch given.
std::string start_core(std::string path, std::string arg, std::optional<std::string> home_dir, CoreCalls& calls);

// Terminates the tracked core and waits for it (stop_core).
void end_tracked_core();

}  // namespace orvik
