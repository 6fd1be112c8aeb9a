#include "core/linux/core_process.h"

#include <poll.h>
#include <sys/wait.h>

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "core/linux/stderr_forwarder.h"
#include "core/linux/verified_core.h"
#include "core/output_log.h"
#include "core/start_parameters.h"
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

std::string fail(std::string text) {
    push_log(text);
    return text;
}

void start_forwarder(UniqueFd read_end) {
    try {
        std::thread(forward_core_stderr, std::move(read_end)).detach();
    } catch (const std::system_error&) {
        // No thread: the read end closes and the core's standard error is not kept.
    }
}

}  // namespace

std::string start_core(std::string path, std::string arg, std::optional<std::string> home_dir,
                       const StartOptions& options) {
    if (auto refused = refused_start_parameters(arg, home_dir)) return fail(std::move(*refused));
    std::lock_guard copying(CORE_PROCESS.copying);
    auto verified = verify_core(std::move(path), options.copy);
    if (!verified) return fail(std::move(verified.error()));

    std::lock_guard lock(CORE_PROCESS.mutex);
    stop_tracked(CORE_PROCESS.core);
    auto made = new_core_group(options.group, options.cgroup_name);
    if (!made) return fail(errno_text(made.error()));
    CoreGroup group = std::move(*made);
    auto launched = launch_core(*verified, arg, home_dir, group, options.spawner, options.child);
    if (!launched) {
        settle_group(group);
        return fail(std::move(launched.error()));
    }
    CORE_PROCESS.core = TrackedCore{launched->pid, std::move(launched->pidfd), std::move(group)};
    start_forwarder(std::move(launched->stderr_read));
    return {};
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
