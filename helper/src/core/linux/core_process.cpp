#include "core/linux/core_process.h"

#include <poll.h>
#include <sys/wait.h>

#include <chrono>
#include <expected>
#include <string_view>
#include <utility>

#include "core/start_sequence.h"
#include "core/linux/stderr_forwarder.h"
#include "core/linux/verified_core.h"
#include "support/errno_text.h"

namespace orvik {

CoreSlot CORE_PROCESS;

namespace {

// SIGKILL is not ignored, but a process in uninterruptible sleep (a hung file system)
// ends only when that sleep does; the stop does not wait for it without limit.
constexpr std::chrono::milliseconds kCoreExitLimit{10000};

void wait_core(const TrackedCore& core) {
    pollfd ready{core.pidfd.get(), POLLIN, 0};
    const int limit = static_cast<int>(kCoreExitLimit.count());
    while (poll(&ready, 1, limit) < 0 && errno == EINTR) {
    }
    siginfo_t info{};
    // Its exit status is dropped on purpose, as on Windows: a stopped core is forgotten.
    while (waitid(P_PIDFD, static_cast<id_t>(core.pidfd.get()), &info, WEXITED | WNOHANG) != 0 && errno == EINTR) {
    }
}

void end_core(TrackedCore& core) {
    kill_group(core.group, core.pid);
    wait_core(core);
    settle_group(core.group);
}

// Slot lock held.
void stop_tracked(std::optional<TrackedCore>& slot) {
    std::optional<TrackedCore> core = std::exchange(slot, std::nullopt);
    if (core) end_core(*core);
}

// The copy of a verified core, and the right to hold one: the next start copies once
// this one's launch has finished.
struct HeldCopy {
    std::unique_lock<std::mutex> one_copy;  // declared first: released after the copy
    VerifiedCore core;
};

// A launched core and the group it runs in.
struct GroupedLaunch {
    LaunchedCore launched;
    CoreGroup group;
};

struct LinuxStartSteps {
    using Verified = HeldCopy;
    using Launched = GroupedLaunch;
    using ReadEnd = UniqueFd;
    static constexpr void (*forward)(UniqueFd) = &forward_core_stderr;

    const StartOptions& options;

    StepResult<HeldCopy> verify(std::string path) const {
        std::unique_lock one_copy(CORE_PROCESS.copying);
        auto verified = verify_core(std::move(path), options.copy);
        if (!verified) return std::unexpected(std::move(verified.error()));
        return HeldCopy{std::move(one_copy), std::move(*verified)};
    }

    std::mutex& slot_mutex() const { return CORE_PROCESS.mutex; }

    void stop_tracked() const { orvik::stop_tracked(CORE_PROCESS.core); }

    StepResult<GroupedLaunch> launch(HeldCopy copy, std::string_view arg,
                                     const std::optional<std::string>& home_dir) const {
        auto made = new_core_group(options.group, options.cgroup_name);
        if (!made) return std::unexpected(errno_text(made.error()));
        CoreGroup group = std::move(*made);
        auto launched = launch_core(copy.core, arg, home_dir, group, options.spawner, options.child);
        if (!launched) {
            settle_group(group);
            return std::unexpected(std::move(launched.error()));
        }
        return GroupedLaunch{std::move(*launched), std::move(group)};
    }

    UniqueFd track(GroupedLaunch core) const {
        CORE_PROCESS.core = TrackedCore{core.launched.pid, std::move(core.launched.pidfd), std::move(core.group)};
        return std::move(core.launched.stderr_read);
    }
};

}  // namespace

std::string start_core(std::string path, std::string arg, std::optional<std::string> home_dir,
                       const StartOptions& options) {
    LinuxStartSteps steps{options};
    return start_core_in_order(steps, std::move(path), std::move(arg), std::move(home_dir));
}

std::optional<pid_t> tracked_core_pid() {
    std::lock_guard lock(CORE_PROCESS.mutex);
    if (!CORE_PROCESS.core) return std::nullopt;
    return CORE_PROCESS.core->pid;
}

std::optional<CoreScope> tracked_core_scope() {
    std::lock_guard lock(CORE_PROCESS.mutex);
    if (!CORE_PROCESS.core) return std::nullopt;
    return CoreScope{CORE_PROCESS.core->pid, CORE_PROCESS.core->group.cgroup_path};
}

void end_tracked_core() {
    std::lock_guard lock(CORE_PROCESS.mutex);
    stop_tracked(CORE_PROCESS.core);
}

}  // namespace orvik
