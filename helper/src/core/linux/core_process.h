#pragma once
// The one tracked core on Linux, the platform's steps of a start (their order is
// core/start_sequence.h's) and the stop. The operations themselves are declared in
// core/core_operations.h.
#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>

#include "core/linux/core_group.h"
#include "core/linux/core_launch.h"
#include "core/linux/core_scope.h"
#include "core/linux/verified_core.h"
#include "support/unique_fd.h"

namespace orvik {

struct TrackedCore {
    pid_t pid = 0;  // stays the core's while pidfd is unreaped
    UniqueFd pidfd;
    CoreGroup group;
};

// At most one core is tracked. Start holds the mutex from stopping the old core until
// the new one is recorded; stop holds it through kill and wait. Starts also copy one at
// a time: a start holds `copying` from its copy until its launch has finished, and a
// start that comes meanwhile waits for it, so that copies in memory never exceed the
// tracked core's and one of at most kMaxCoreBytes. Stop never takes `copying`.
struct CoreSlot {
    std::mutex copying;
    std::mutex mutex;
    std::optional<TrackedCore> core;
};

extern CoreSlot CORE_PROCESS;

// The choices start_core makes by itself, given, so that tests can take each path.
struct StartOptions {
    GroupChoice group = GroupChoice::automatic;
    Spawner spawner = Spawner::clone3;
    // Below the service's own cgroup. Tests, several services side by side in one
    // cgroup, give each a name of its own.
    std::string cgroup_name = "orvik-core";
    CopyPlace copy;
    ChildCalls child;
};

std::string start_core(std::string path, std::string arg, std::optional<std::string> home_dir,
                       const StartOptions& options);

// Kills the tracked core's group and waits for it (stop_core).
void end_tracked_core();

// The tracked core's pid, if one is tracked (it may have exited on its own).
std::optional<pid_t> tracked_core_pid();

// What counts as the tracked core's processes, if one is tracked.
std::optional<CoreScope> tracked_core_scope();

}  // namespace orvik
