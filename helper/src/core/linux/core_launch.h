#pragma once
// Starts the core from a verified descriptor: argv is the request's path and the one
// argument, the environment as core_environment makes it, standard input /dev/null,
// standard output the service's, standard error a new pipe, and no other descriptor.
// The child joins its group before it runs a single instruction of the core. A failure
// before or during the exec comes back through a close-on-exec pipe as the child's
// errno; the exec's success closes it.
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/linux/core_group.h"
#include "core/linux/unique_fd.h"
#include "core/linux/verified_core.h"

namespace orvik {

// How the child is made. Each falls back to the next where the kernel (or a seccomp
// filter, which answers clone3 with ENOSYS) refuses it.
enum class Spawner {
    clone3,  // clone3 with CLONE_PIDFD, and CLONE_INTO_CGROUP for a cgroup
    clone,   // clone with CLONE_PIDFD; the child writes itself into cgroup.procs
    fork,    // fork, then pidfd_open on the unreaped child
};

struct LaunchedCore {
    pid_t pid = 0;
    UniqueFd pidfd;  // signals and waits go through it: a reused pid is never hit
    UniqueFd stderr_read;
};

// The failure text is the errno text of the step that failed (in the child or here); a
// child that failed has been reaped.
std::expected<LaunchedCore, std::string> launch_core(const VerifiedCore& core, std::string_view arg,
                                                     const std::optional<std::string>& safe_paths,
                                                     const CoreGroup& group, Spawner first = Spawner::clone3);

}  // namespace orvik
