#pragma once
// Starts the core from a verified descriptor: argv is the request's path and the one
// argument, the environment as core_environment makes it, standard input /dev/null,
// standard output the service's (/dev/null without one), standard error a new pipe, and
// no other descriptor.
// The child joins its group before it runs a single instruction of the core. A failure
// before or during the exec comes back through a close-on-exec pipe as the child's
// errno; the exec's success closes it.
#include <sys/types.h>
#include <unistd.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/linux/core_group.h"
#include "support/unique_fd.h"
#include "core/linux/verified_core.h"

namespace orvik {

// How the child is made. Each falls back to the next where the kernel (or a seccomp
// filter, which answers clone3 with ENOSYS) refuses it.
enum class Spawner {
    clone3,  // clone3 with CLONE_PIDFD, and CLONE_INTO_CGROUP for a cgroup
    clone,   // clone with CLONE_PIDFD; the child writes itself into cgroup.procs
    fork,    // fork, then pidfd_open on the unreaped child
};

// The calls the child closes descriptors with; the defaults for real, stand-ins in
// tests for a kernel without close_range (before 5.9), a seccomp filter that refuses
// it, or a missing /proc.
struct ChildCalls {
    int (*close_range)(unsigned first, unsigned last, int flags) = &::close_range;
    const char* fd_dir = "/proc/self/fd";  // the child's own descriptors, listed
};

struct LaunchedCore {
    pid_t pid = 0;
    UniqueFd pidfd;  // signals and waits go through it: a reused pid is never hit
    UniqueFd stderr_read;
};

// The failure text is the errno text of the step that failed (in the child or here); a
// child that failed has been reaped. The child closes every descriptor but its three
// standard ones: with close_range, else by walking its descriptor list; when neither can
// be done it runs nothing and the start fails with the walk's errno.
std::expected<LaunchedCore, std::string> launch_core(const VerifiedCore& core, std::string_view arg,
                                                     const std::optional<std::string>& safe_paths,
                                                     const CoreGroup& group, Spawner first = Spawner::clone3,
                                                     const ChildCalls& calls = {});

}  // namespace orvik
