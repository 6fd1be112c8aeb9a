#include "core/linux/core_launch.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/sched.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "core/linux/core_environment.h"
#include "core/linux/pidfd.h"
#include "support/errno_text.h"

extern char** environ;

namespace orvik {
namespace {

// Everything the child needs, made before the clone: after it only async-signal-safe
// calls are made, and nothing is allocated.
struct ChildPlan {
    int exec_fd = -1;
    int error_fd = -1;   // write end of the exec-error pipe, close-on-exec
    int input_fd = -1;   // /dev/null
    int output_fd = -1;  // the service's standard output, or /dev/null without one
    int stderr_fd = -1;  // write end of the standard-error pipe
    int procs_fd = -1;   // cgroup.procs to join, or -1
    bool own_process_group = false;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    ChildCalls calls;
};

[[noreturn]] void child_failed(int error_fd, int error) {
    (void)!write(error_fd, &error, sizeof error);
    _exit(127);
}

// Closes every descriptor from 3 up but the two kept, in at most three ranges; false
// when close_range is missing or refused.
bool close_ranges_but(const ChildPlan& plan, int a, int b) {
    const unsigned low = static_cast<unsigned>(std::min(a, b)), high = static_cast<unsigned>(std::max(a, b));
    if (low > 3 && plan.calls.close_range(3, low - 1, 0) != 0) return false;
    if (high > low + 1 && plan.calls.close_range(low + 1, high - 1, 0) != 0) return false;
    return plan.calls.close_range(high + 1, ~0U, 0) == 0;
}

// A descriptor number from a name of the list, or -1.
int descriptor_number(const char* name) {
    int fd = 0;
    if (*name == '\0') return -1;
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9' || fd > 100000000) return -1;
        fd = fd * 10 + (*name - '0');
    }
    return fd;
}

// One pass over the child's own descriptor list, closing what it finds; the number
// closed, or -errno. A buffer on the stack: nothing is allocated.
int close_listed_once(int dir, int a, int b) {
    alignas(dirent64) char buffer[4096];
    if (lseek(dir, 0, SEEK_SET) < 0) return -errno;
    int closed = 0;
    for (;;) {
        const ssize_t n = getdents64(dir, buffer, sizeof buffer);
        if (n < 0) return -errno;
        if (n == 0) return closed;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const int fd = descriptor_number(entry->d_name);
            if (fd < 3 || fd == dir || fd == a || fd == b) continue;
            // Linux frees the number even when close reports an error; EBADF alone means
            // the list was wrong.
            if (close(fd) != 0 && errno == EBADF) return -EBADF;
            ++closed;
        }
    }
}

// The walk: passes until one finds nothing left to close. 0 or the errno.
int close_listed_but(const ChildPlan& plan, int a, int b) {
    const int dir = open(plan.calls.fd_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
    int result = EBUSY;
    for (int pass = 0; pass < 4; ++pass) {
        const int closed = close_listed_once(dir, a, b);
        if (closed <= 0) {
            result = -closed;
            break;
        }
    }
    close(dir);
    return result;
}

// Every signal stays blocked from before the clone until the child has put back the
// defaults: a handler of the service must never run in the child (Asio's would write
// to the service's own wake-up descriptor).
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        error_ = pthread_sigmask(SIG_SETMASK, &all, &saved_);
    }
    ~SignalsBlocked() {
        if (error_ == 0) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;
    int error() const { return error_; }

private:
    sigset_t saved_;
    int error_ = 0;
};

// Handlers, dispositions set to ignore and the blocked mask would otherwise reach the
// core (ignored and blocked ones survive exec): it starts with the defaults instead.
// 0 or the errno. glibc keeps two real-time signals for itself and refuses them (EINVAL).
int reset_signals() {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        if (sigaction(sig, &plain, nullptr) != 0 && errno != EINVAL) return errno;
    }
    sigset_t none;
    sigemptyset(&none);
    return sigprocmask(SIG_SETMASK, &none, nullptr) == 0 ? 0 : errno;
}

[[noreturn]] void run_child(const ChildPlan& plan) {
    if (plan.procs_fd >= 0 && write(plan.procs_fd, "0", 1) != 1) child_failed(plan.error_fd, errno);
    if (plan.own_process_group && setpgid(0, 0) != 0) child_failed(plan.error_fd, errno);
    if (const int error = reset_signals(); error != 0) child_failed(plan.error_fd, error);
    // Every descriptor of the plan is 3 or above, so these never overwrite one another.
    if (dup2(plan.input_fd, 0) < 0 || dup2(plan.output_fd, 1) < 0 || dup2(plan.stderr_fd, 2) < 0) {
        child_failed(plan.error_fd, errno);
    }
    // Asio's sockets are not close-on-exec: a root core must not hold the listener or a
    // client's connection.
    if (!close_ranges_but(plan, plan.exec_fd, plan.error_fd)) {
        if (const int error = close_listed_but(plan, plan.exec_fd, plan.error_fd); error != 0) {
            child_failed(plan.error_fd, error);
        }
    }
    execveat(plan.exec_fd, "", plan.argv, plan.envp, AT_EMPTY_PATH);
    child_failed(plan.error_fd, errno);
}

struct Spawned {
    pid_t pid = 0;
    UniqueFd pidfd;
};

// Returns in the parent only; the child runs the plan.
std::expected<Spawned, int> spawn_clone3(ChildPlan plan, const CoreGroup& group) {
    int pidfd = -1;
    clone_args args{};
    args.flags = CLONE_PIDFD;
    args.pidfd = reinterpret_cast<std::uintptr_t>(&pidfd);
    args.exit_signal = SIGCHLD;
    if (group.is_cgroup()) {
        args.flags |= CLONE_INTO_CGROUP;
        args.cgroup = static_cast<std::uint64_t>(group.cgroup_fd.get());
        plan.procs_fd = -1;
    }
    const long pid = syscall(SYS_clone3, &args, sizeof args);
    if (pid == 0) run_child(plan);
    if (pid < 0) return std::unexpected(errno);
    return Spawned{static_cast<pid_t>(pid), UniqueFd(pidfd)};
}

std::expected<Spawned, int> spawn_clone(const ChildPlan& plan) {
    int pidfd = -1;
    // No new stack: the child goes on from here on a copy of this one, as after fork.
    // With CLONE_PIDFD the pidfd comes back where the parent's tid would.
    const long pid = syscall(SYS_clone, CLONE_PIDFD | SIGCHLD, nullptr, &pidfd, nullptr, nullptr);
    if (pid == 0) run_child(plan);
    if (pid < 0) return std::unexpected(errno);
    return Spawned{static_cast<pid_t>(pid), UniqueFd(pidfd)};
}

std::expected<Spawned, int> spawn_fork(const ChildPlan& plan) {
    const pid_t pid = fork();
    if (pid == 0) run_child(plan);
    if (pid < 0) return std::unexpected(errno);
    // Unreaped, the child keeps its pid: this pidfd is that child's.
    UniqueFd pidfd(open_pidfd(pid));
    if (!pidfd) {
        const int error = errno;
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(error);
    }
    return Spawned{pid, std::move(pidfd)};
}

bool refused_as_unavailable(int error) { return error == ENOSYS || error == EINVAL || error == EPERM; }

std::expected<Spawned, int> spawn(const ChildPlan& plan, const CoreGroup& group, Spawner first) {
    const SignalsBlocked blocked;
    if (blocked.error() != 0) return std::unexpected(blocked.error());
    if (first == Spawner::clone3) {
        // ENOSYS under seccomp; any other refusal (of CLONE_INTO_CGROUP, say) is
        // answered again, and reported, by the older way.
        auto spawned = spawn_clone3(plan, group);
        if (spawned) return spawned;
    }
    if (first != Spawner::fork) {
        auto spawned = spawn_clone(plan);
        if (spawned || !refused_as_unavailable(spawned.error())) return spawned;
    }
    return spawn_fork(plan);
}

// 0 when the exec succeeded (the pipe closed empty), else the child's errno.
int exec_error(int read_fd) {
    int error = 0;
    for (;;) {
        const ssize_t n = read(read_fd, &error, sizeof error);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return 0;
        return n == static_cast<ssize_t>(sizeof error) ? error : EIO;
    }
}

// The child has failed and is exiting: waits for it. ECHILD only if someone else
// reaped it, which nobody here does.
void reap(const Spawned& child) {
    siginfo_t info{};
    while (waitid(P_PIDFD, static_cast<id_t>(child.pidfd.get()), &info, WEXITED) != 0 && errno == EINTR) {
    }
}

// A descriptor at 3 or above, so that the child's dup2 onto 0, 1 and 2 cannot close it.
// A descriptor that failed to open comes in as -1 with errno set, and leaves as that errno.
std::expected<UniqueFd, int> above_standard(UniqueFd fd) {
    if (!fd) return std::unexpected(errno);
    if (fd.get() > 2) return fd;
    UniqueFd moved(fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
    if (!moved) return std::unexpected(errno);
    return moved;
}

struct Pipe {
    UniqueFd read, write;
};

std::expected<Pipe, int> new_pipe() {
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) return std::unexpected(errno);
    Pipe pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
    auto read = above_standard(std::move(pipe.read));
    auto write = above_standard(std::move(pipe.write));
    if (!read || !write) return std::unexpected(read ? write.error() : read.error());
    return Pipe{std::move(*read), std::move(*write)};
}

struct ChildFds {
    Pipe errors, output;
    UniqueFd input, standard_output, exec;
};

std::expected<ChildFds, int> child_fds(const VerifiedCore& core) {
    auto errors = new_pipe();
    if (!errors) return std::unexpected(errors.error());
    auto output = new_pipe();
    if (!output) return std::unexpected(output.error());
    auto input = above_standard(UniqueFd(open("/dev/null", O_RDWR | O_CLOEXEC)));
    if (!input) return std::unexpected(input.error());
    // A service without standard output (EBADF) gives the core /dev/null there.
    UniqueFd service_output(fcntl(1, F_DUPFD_CLOEXEC, 3));
    if (!service_output && errno != EBADF) return std::unexpected(errno);
    if (!service_output) service_output.reset(fcntl(input->get(), F_DUPFD_CLOEXEC, 3));
    if (!service_output) return std::unexpected(errno);
    UniqueFd exec(fcntl(core.exec.get(), F_DUPFD_CLOEXEC, 3));
    if (!exec) return std::unexpected(errno);
    return ChildFds{std::move(*errors), std::move(*output), std::move(*input), std::move(service_output),
                    std::move(exec)};
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::expected<LaunchedCore, std::string> launch_core(const VerifiedCore& core, std::string_view arg,
                                                     const std::optional<std::string>& safe_paths,
                                                     const CoreGroup& group, Spawner first, const ChildCalls& calls) {
    const auto failed = [](int error) { return std::unexpected(errno_text(error)); };
    auto fds = child_fds(core);
    if (!fds) return failed(fds.error());
    std::vector<std::string> argv_texts{core.path, std::string(arg)};
    std::vector<std::string> env_texts = core_environment(environ, safe_paths);
    const std::vector<char*> argv = pointers(argv_texts), envp = pointers(env_texts);

    ChildPlan plan;
    plan.exec_fd = fds->exec.get();
    plan.error_fd = fds->errors.write.get();
    plan.input_fd = fds->input.get();
    plan.output_fd = fds->standard_output.get();
    plan.stderr_fd = fds->output.write.get();
    plan.procs_fd = group.is_cgroup() ? group.procs_fd.get() : -1;
    plan.own_process_group = !group.is_cgroup();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.calls = calls;

    auto spawned = spawn(plan, group, first);
    if (!spawned) return failed(spawned.error());
    // Ours close here, so that each pipe ends with the child's copies.
    fds->errors.write.reset();
    fds->output.write.reset();
    if (const int error = exec_error(fds->errors.read.get()); error != 0) {
        reap(*spawned);
        return failed(error);
    }
    return LaunchedCore{spawned->pid, std::move(spawned->pidfd), std::move(fds->output.read)};
}

}  // namespace orvik
