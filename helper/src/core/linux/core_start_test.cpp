#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <cstdlib>
#include <thread>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "core/core_operations.h"
#include "core/failure_texts.h"
#include "core/line_forwarder.h"
#include "core/linux/core_process.h"
#include "core/linux/linux_test_support.h"
#include "core/linux/verified_core.h"
#include "core/output_log.h"
#include "support/errno_text.h"
#include "support/unique_fd.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using test::kNobody;
using test::kNogroup;

struct LaunchPath {
    const char* name;
    StartOptions options;
};

StartOptions options(GroupChoice group, Spawner spawner) { return {group, spawner, test::own_cgroup_name()}; }

const std::vector<LaunchPath> kLaunchPaths = {
    {"cgroup, clone3", options(GroupChoice::automatic, Spawner::clone3)},
    {"cgroup, clone", options(GroupChoice::automatic, Spawner::clone)},
    {"cgroup, fork", options(GroupChoice::automatic, Spawner::fork)},
    {"process group, clone3", options(GroupChoice::process_group, Spawner::clone3)},
    {"process group, clone", options(GroupChoice::process_group, Spawner::clone)},
    {"process group, fork", options(GroupChoice::process_group, Spawner::fork)},
};
// What start_core does by itself, with this test's cgroup name.
const StartOptions kDefaults = options(GroupChoice::automatic, Spawner::clone3);

// The pinned core, root-owned 0755 in a root-owned 0755 folder: it runs from its copy.
class LinuxCoreStart : public ::testing::Test {
protected:
    void SetUp() override {
        core_ = dir_ / "core";
        test::write_file(core_, test::sample_core_bytes(), 0755);
    }
    void TearDown() override { stop_core(); }

    // The tracked core's pid after a start that must succeed. The core's lines follow
    // mark_ in the log.
    pid_t start(const std::string& arg, const StartOptions& options = kDefaults,
                std::optional<std::string> home_dir = std::nullopt) {
        mark_ = "test start " + std::to_string(++starts_);
        push_log(mark_);
        const std::string answer = start_core(core_, arg, std::move(home_dir), options);
        EXPECT_EQ(answer, "");
        return tracked_core_pid().value_or(0);
    }

    test::TempDir dir_;
    std::string core_;
    std::string mark_;
    int starts_ = 0;
};

std::string cgroup_of(pid_t pid) { return test::read_file("/proc/" + std::to_string(pid) + "/cgroup"); }

pid_t group_of(pid_t pid) { return getpgid(pid); }

// Descriptors this process holds open without close-on-exec, as Asio's sockets are.
struct InheritableDescriptors {
    InheritableDescriptors()
        : listener_fd(socket(AF_INET, SOCK_STREAM, 0)), file_fd(open("/proc/self/status", O_RDONLY)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_fd.get(), 1);
        listener = listener_fd.get();
        file = file_fd.get();
    }
    UniqueFd listener_fd, file_fd;
    int listener = -1, file = -1;
};

TEST_F(LinuxCoreStart, EachLaunchPathGivesTheCoreOnlyItsStandardDescriptorsAndItsGroup) {
    const InheritableDescriptors held;
    ASSERT_GE(held.listener, 0);
    ASSERT_GE(held.file, 0);
    for (const LaunchPath& path : kLaunchPaths) {
        SCOPED_TRACE(path.name);
        const pid_t core = start("--list-fds", path.options);
        ASSERT_GT(core, 0);
        ASSERT_TRUE(test::wait_for_log_line(mark_, "fd-end"));
        const std::vector<std::string> expected{"arg=--list-fds", "SAFE_PATHS is unset", "fd=0", "fd=1", "fd=2",
                                                "fd-end"};
        EXPECT_EQ(test::log_lines_after(mark_), expected);
        EXPECT_TRUE(test::exe_of(core).starts_with("/memfd:orvik-core")) << test::exe_of(core);
        if (path.options.group == GroupChoice::automatic) {
            EXPECT_NE(cgroup_of(core).find("/" + test::own_cgroup_name() + "\n"), std::string::npos) << cgroup_of(core);
        } else {
            EXPECT_EQ(group_of(core), core);
            EXPECT_EQ(cgroup_of(core), cgroup_of(getpid()));
        }
        const std::string started = test::start_time_of(core);
        stop_core();
        EXPECT_FALSE(test::alive(core, started));
        EXPECT_FALSE(tracked_core_pid());
    }
}

// The field of /proc/PID/status named `name` ("SigBlk", "SigIgn").
std::string status_field(pid_t pid, const std::string& name) {
    std::istringstream status(test::read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(name + ":")) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    }
    return {};
}

TEST_F(LinuxCoreStart, TheCoreStartsWithNoSignalBlockedOrIgnored) {
    struct sigaction ignore {
    }, saved_pipe{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved_pipe);
    sigset_t usr1, saved_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &saved_mask);
    for (const LaunchPath& path : kLaunchPaths) {
        const pid_t core = start("signals", path.options);
        ASSERT_TRUE(test::wait_for_log_line(mark_, "SAFE_PATHS")) << path.name;
        EXPECT_EQ(status_field(core, "SigBlk"), "0000000000000000") << path.name;
        EXPECT_EQ(status_field(core, "SigIgn"), "0000000000000000") << path.name;
    }
    pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    sigaction(SIGPIPE, &saved_pipe, nullptr);
}

// memfd_create as under vm.memfd_noexec=2.
int memfd_exec_forbidden(const char*, unsigned) {
    errno = EACCES;
    return -1;
}

TEST_F(LinuxCoreStart, TheCoreRunsFromItsCopyOnEitherRoute) {
    struct Case {
        const char* name;
        CopyPlace copy;
        std::string exe_prefix;
    };
    const std::vector<Case> cases = {
        {"a sealed memory file", CopyPlace{}, "/memfd:orvik-core"},
        {"an unnamed file of the service's own", CopyPlace{&memfd_exec_forbidden, dir_ / "copies"}, dir_ / "copies/#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartOptions options = kDefaults;
        options.copy = c.copy;
        const pid_t core = start("--print-exe", options);
        const auto line = test::wait_for_log_line(mark_, "exe=");
        ASSERT_TRUE(line);
        // What the core sees as its own program: the copy, never the file it came from.
        const std::string exe = line->substr(4);
        EXPECT_EQ(test::exe_of(core), exe);
        EXPECT_TRUE(exe.starts_with(c.exe_prefix)) << exe;
        EXPECT_TRUE(exe.ends_with(" (deleted)")) << exe;
        EXPECT_EQ(test::sha256_hex_of(test::read_file("/proc/" + std::to_string(core) + "/exe")),
                  test::sha256_hex_of(test::sample_core_bytes()));
        stop_core();
    }
}

TEST_F(LinuxCoreStart, RefusalsAreAnsweredAndLogged) {
    test::write_file(dir_ / "script", "#!/bin/sh\nsleep 100\n", 0755);
    struct Case {
        const char* name;
        std::string path, arg;
        std::optional<std::string> home_dir;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a script", dir_ / "script", "x", std::nullopt, not_elf_text()},
        {"a directory", dir_.path(), "x", std::nullopt, texts::open_failed(errno_text(EISDIR))},
        {"a missing file", dir_ / "missing", "x", std::nullopt, texts::open_failed(errno_text(ENOENT))},
        {"a NUL in the argument", core_, std::string("a\0b", 3), std::nullopt,
         "Invalid arg: it contains a NUL character"},
        {"a NUL in the directory", core_, "x", std::string("/h\0x", 4),
         "Invalid home_dir: it contains a NUL character"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(start_core(c.path, c.arg, c.home_dir, kDefaults), c.expected) << c.name;
        const std::string log = log_snapshot();
        EXPECT_TRUE(log.ends_with(c.expected)) << c.name;
        EXPECT_FALSE(tracked_core_pid()) << c.name;
    }
}

TEST_F(LinuxCoreStart, TheCoreIsStartedAsTheRequestsPathWithTheOneArgument) {
    const pid_t core = start("two words");
    ASSERT_TRUE(test::wait_for_log_line(mark_, "SAFE_PATHS"));
    EXPECT_EQ(test::log_lines_after(mark_).front(), "arg=two words");
    EXPECT_EQ(test::read_file("/proc/" + std::to_string(core) + "/cmdline"), core_ + '\0' + "two words" + '\0');
}

// A folder where nothing may run: the verified core passes the check, and the exec
// itself fails in the child.
class NoExecFolder {
public:
    explicit NoExecFolder(std::string path) : path_(std::move(path)) {
        test::make_dir(path_, 0755);
        mounted_ = mount("orvik-noexec", path_.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "mode=0755") == 0;
    }
    ~NoExecFolder() {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

TEST_F(LinuxCoreStart, AFailedExecComesBackAsItsErrnoText) {
    // The copy in a folder where nothing may run: the check passes, the exec itself fails
    // in the child.
    const NoExecFolder folder(dir_ / "noexec");
    if (!folder.mounted()) GTEST_SKIP() << "no tmpfs could be mounted here: " << errno_text(errno);
    for (LaunchPath path : kLaunchPaths) {
        path.options.copy = CopyPlace{&memfd_exec_forbidden, dir_ / "noexec/copies"};
        EXPECT_EQ(start_core(core_, "x", std::nullopt, path.options), errno_text(EACCES)) << path.name;
        EXPECT_TRUE(log_snapshot().ends_with(errno_text(EACCES))) << path.name;
        EXPECT_FALSE(tracked_core_pid()) << path.name;
        EXPECT_TRUE(test::processes_started_from(core_).empty()) << path.name;
        const auto cgroup = service_cgroup_dir();
        if (cgroup) {
            EXPECT_FALSE(test::exists(*cgroup + "/" + test::own_cgroup_name())) << path.name;
        }
    }
}

TEST_F(LinuxCoreStart, ARefusedStartLeavesTheRunningCoreAlone) {
    const pid_t core = start("first");
    const std::string started = test::start_time_of(core);
    EXPECT_NE(start_core(dir_ / "missing", "x", std::nullopt, kDefaults), "");
    EXPECT_TRUE(test::alive(core, started));
    EXPECT_EQ(tracked_core_pid(), core);
}

TEST_F(LinuxCoreStart, StopEndsTheCoreAndTheGrandchildThatLeftItsSession) {
    for (const LaunchPath& path : {kLaunchPaths[0], kLaunchPaths[1], kLaunchPaths[3], kLaunchPaths[5]}) {
        SCOPED_TRACE(path.name);
        const pid_t core = start("--daemon", path.options);
        const auto line = test::wait_for_log_line(mark_, "daemon=");
        ASSERT_TRUE(line);
        std::istringstream fields(line->substr(7));
        pid_t daemon = 0;
        std::string daemon_started;
        fields >> daemon >> daemon_started;
        ASSERT_TRUE(test::alive(daemon, daemon_started));
        EXPECT_EQ(getsid(daemon), daemon);  // it left the core's session and group
        const std::string core_started = test::start_time_of(core);
        EXPECT_EQ(stop_core(), "");
        EXPECT_FALSE(test::alive(core, core_started));
        // Killed by the stop, not later: no waiting here beyond what /proc needs to tell.
        EXPECT_FALSE(test::alive(daemon, daemon_started));
        EXPECT_TRUE(test::processes_started_from(core_).empty());
        test::end_survivors(core_);
        const auto cgroup = service_cgroup_dir();
        if (cgroup) {
            EXPECT_FALSE(test::exists(*cgroup + "/" + test::own_cgroup_name()));
        }
    }
}

TEST_F(LinuxCoreStart, ACoreAnEarlierServiceLeftInTheCgroupEndsAtTheNextStart) {
    const auto parent = service_cgroup_dir();
    if (!parent) GTEST_SKIP() << "no cgroup v2 here";
    const std::string leftover_group = *parent + "/" + test::own_cgroup_name();
    ASSERT_EQ(mkdir(leftover_group.c_str(), 0755), 0) << errno_text(errno);
    const pid_t leftover = fork();
    if (leftover == 0) {
        for (;;) pause();
    }
    test::ChildGuard guard(leftover);
    const int procs = open((leftover_group + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    const std::string pid_text = std::to_string(leftover);
    ASSERT_EQ(write(procs, pid_text.data(), pid_text.size()), static_cast<ssize_t>(pid_text.size()));
    close(procs);

    const pid_t core = start("after a crash");
    int status = 0;
    ASSERT_EQ(waitpid(leftover, &status, 0), leftover);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_NE(cgroup_of(core).find("/" + test::own_cgroup_name() + "\n"), std::string::npos);
}

TEST_F(LinuxCoreStart, TheEntryPointsUseTheCgroupOrvikCore) {
    const auto parent = service_cgroup_dir();
    ASSERT_EQ(start_core(core_, "x", std::nullopt), "");
    const pid_t core = tracked_core_pid().value_or(0);
    if (parent) {
        EXPECT_TRUE(test::exists(*parent + "/orvik-core"));
        EXPECT_TRUE(cgroup_of(core).ends_with("/orvik-core\n")) << cgroup_of(core);
    }
    const std::string started = test::start_time_of(core);
    EXPECT_EQ(stop_core(), "");
    EXPECT_FALSE(test::alive(core, started));
    if (parent) {
        EXPECT_FALSE(test::exists(*parent + "/orvik-core"));
    }
}

TEST_F(LinuxCoreStart, ASecondStartEndsTheFirstCoreFirst) {
    const pid_t first = start("first");
    const std::string first_started = test::start_time_of(first);
    const pid_t second = start("second");
    EXPECT_NE(first, second);
    EXPECT_FALSE(test::alive(first, first_started));
    EXPECT_EQ(test::processes_started_from(core_), std::vector<pid_t>{second});
}

TEST_F(LinuxCoreStart, TheEnvironmentHoldsNoKeyAndHomeDirSetsSafePaths) {
    setenv("HELPER_AUTH_KEY", "secret1", 1);
    setenv("helper_auth_key", "secret2", 1);
    setenv("Helper_Auth_Key", "secret3", 1);
    setenv("safe_paths", "/inherited", 1);
    setenv("ORVIK_CORE_TEST_VARIABLE", "1", 1);
    struct Case {
        const char* name;
        std::optional<std::string> home_dir;
        std::vector<std::string> safe_paths_lines;
    };
    const std::vector<Case> cases = {
        {"no directory: inherited", std::nullopt, {"safe_paths=/inherited"}},
        {"a directory replaces it", "/home/someone", {"SAFE_PATHS=/home/someone"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start("--print-env-names", kDefaults, c.home_dir);
        ASSERT_TRUE(test::wait_for_log_line(mark_, "env-end"));
        std::vector<std::string> names, safe_paths;
        for (const std::string& line : test::log_lines_after(mark_)) {
            if (line.starts_with("env=")) names.push_back(line.substr(4));
            if (line.starts_with("SAFE_PATHS=") || line.starts_with("safe_paths=")) safe_paths.push_back(line);
        }
        EXPECT_EQ(safe_paths, c.safe_paths_lines);
        EXPECT_NE(std::find(names.begin(), names.end(), "ORVIK_CORE_TEST_VARIABLE"), names.end());
        for (const std::string& name : names) {
            std::string upper = name;
            for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_NE(upper, "HELPER_AUTH_KEY");
        }
        stop_core();
    }
    for (const char* name : {"HELPER_AUTH_KEY", "helper_auth_key", "Helper_Auth_Key", "safe_paths"}) unsetenv(name);
}

TEST_F(LinuxCoreStart, ATenMebibyteLineWithoutLineFeedComesInPieces) {
    constexpr std::size_t kLength = 10 * 1024 * 1024;
    static_assert(kLength % kLinePiece == 0);
    start("--emit-long=" + std::to_string(kLength));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!log_snapshot().ends_with("\nafter") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    // The log keeps the latest lines: all but the last are whole pieces of the long line.
    std::istringstream all(log_snapshot());
    std::vector<std::string> lines;
    for (std::string line; std::getline(all, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), LogRing::kCapacity);
    EXPECT_EQ(lines.back(), "after");
    lines.pop_back();
    for (const std::string& line : lines) EXPECT_EQ(line, std::string(kLinePiece, 'a'));
}

// close_range as a kernel before 5.9 answers it, and as a seccomp filter may.
int close_range_missing(unsigned, unsigned, int) {
    errno = ENOSYS;
    return -1;
}
int close_range_refused(unsigned, unsigned, int) {
    errno = EPERM;
    return -1;
}

TEST_F(LinuxCoreStart, WithoutCloseRangeTheChildClosesWhatItsDescriptorListShows) {
    const InheritableDescriptors held;
    ASSERT_GE(held.listener, 0);
    for (const auto& [what, call] : {std::pair{"missing", &close_range_missing}, {"refused", &close_range_refused}}) {
        for (LaunchPath path : kLaunchPaths) {
            SCOPED_TRACE(std::string("close_range ") + what + ", " + path.name);
            path.options.child = ChildCalls{call, "/proc/self/fd"};
            start("--list-fds", path.options);
            ASSERT_TRUE(test::wait_for_log_line(mark_, "fd-end"));
            const std::vector<std::string> expected{"arg=--list-fds", "SAFE_PATHS is unset", "fd=0", "fd=1", "fd=2",
                                                    "fd-end"};
            EXPECT_EQ(test::log_lines_after(mark_), expected);
            stop_core();
        }
    }
}

TEST_F(LinuxCoreStart, WhenNoDescriptorCanBeClosedNothingRunsAndTheStartFails) {
    const InheritableDescriptors held;
    const std::vector<std::pair<const char*, int>> lists = {{"/proc-is-not-mounted/self/fd", ENOENT},
                                                            {"/proc/self/status", ENOTDIR}};
    for (const auto& [list, error] : lists) {
        for (LaunchPath path : kLaunchPaths) {
            SCOPED_TRACE(std::string(list) + ", " + path.name);
            path.options.child = ChildCalls{&close_range_refused, list};
            EXPECT_EQ(start_core(core_, "x", std::nullopt, path.options), errno_text(error));
            EXPECT_TRUE(log_snapshot().ends_with(errno_text(error)));
            EXPECT_FALSE(tracked_core_pid());
            EXPECT_TRUE(test::processes_started_from(core_).empty());
        }
    }
}

// The lowest descriptor number free now.
int lowest_free_descriptor() {
    const int fd = dup(0);
    close(fd);
    return fd;
}

TEST_F(LinuxCoreStart, AtTheDescriptorLimitTheStartSaysTooManyOpenFiles) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const auto lowest = static_cast<rlim_t>(lowest_free_descriptor());
    bool launch_refused = false, started = false;
    // Each limit one descriptor more, until the start succeeds: every step on the way
    // meets the limit once.
    for (rlim_t limit = lowest; limit < lowest + 32 && !started; ++limit) {
        rlimit lowered = saved;
        lowered.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        const std::string answer = start_core(core_, "x", std::nullopt, kDefaults);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        started = answer.empty();
        if (started) break;
        EXPECT_NE(answer.find(errno_text(EMFILE)), std::string::npos) << "limit " << limit << ": " << answer;
        launch_refused = launch_refused || answer == errno_text(EMFILE);
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(launch_refused) << "no step failed in the launch itself";
}

// The bytes this process holds in copies of a core now: the sizes of its memory files.
std::uint64_t copies_held() {
    std::uint64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(
             "/proc/self/fd", std::filesystem::directory_options::skip_permission_denied)) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (error || !target.string().starts_with("/memfd:orvik-core")) continue;
        struct stat st {};
        if (stat(entry.path().c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
    }
    return total;
}

TEST_F(LinuxCoreStart, ParallelStartsCopyOneAtATime) {
    constexpr std::uint64_t kSize = std::uint64_t{64} << 20;
    const std::string big = dir_ / "big";
    test::write_file(big,
                     "\x7f"
                     "ELF",
                     0755);
    ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(kSize)), 0);
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> peak{0};
    std::thread sampler([&] {
        while (!done) peak = std::max(peak.load(), copies_held());
    });
    std::vector<std::string> answers(4);
    std::vector<std::thread> starts;
    for (std::string& answer : answers) {
        starts.emplace_back([&answer, &big] { answer = start_core(big, "x", std::nullopt, kDefaults); });
    }
    for (std::thread& t : starts) t.join();
    done = true;
    sampler.join();
    for (const std::string& answer : answers) {
        EXPECT_TRUE(answer.starts_with("The SHA256 hash of the program requesting execution is: ")) << answer;
    }
    EXPECT_GT(peak, 0U);
    EXPECT_LE(peak, kSize) << "copies held at once: " << peak / (1 << 20) << " MiB";
}

int nice_of(pid_t pid) {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
    return errno == 0 ? nice : 99;
}

TEST_F(LinuxCoreStart, PriorityChangesTheCoresProcessesOnlyNotAnotherUsersOfTheSameName) {
    // Another user's program named like the core ("core"), outside the core's cgroup.
    test::make_dir(dir_ / "other", 0755);
    const std::string other = dir_ / "other/core";
    test::write_file(other, test::sample_core_bytes(), 0755);
    char* const argv[] = {const_cast<char*>(other.c_str()), const_cast<char*>("imposter"), nullptr};
    test::ChildGuard imposter_guard(test::run_as_nobody([&] { execv(argv[0], argv); }, 60s));
    const std::vector<pid_t> found = [&] {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::vector<pid_t> pids;
        while ((pids = test::processes_started_from(other)).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        return pids;
    }();
    ASSERT_EQ(found.size(), 1U);
    const pid_t imposter = found.front();

    EXPECT_EQ(set_process_priority("core", true), "Process core not found");  // no core tracked
    EXPECT_EQ(nice_of(imposter), 0);
    for (const LaunchPath& path : {kLaunchPaths[0], kLaunchPaths[3]}) {
        SCOPED_TRACE(path.name);
        const pid_t core = start("--daemon", path.options);
        const auto line = test::wait_for_log_line(mark_, "daemon=");
        ASSERT_TRUE(line);
        const pid_t daemon = static_cast<pid_t>(std::atoi(line->c_str() + 7));
        EXPECT_EQ(set_process_priority("core", true), "");
        EXPECT_EQ(nice_of(core), -5);
        EXPECT_EQ(nice_of(imposter), 0);
        // The child that left the core's session is still the core's: in its cgroup, and
        // its descendant.
        EXPECT_EQ(nice_of(daemon), -5);
        EXPECT_EQ(set_process_priority("core", false), "");
        EXPECT_EQ(nice_of(core), 0);
        stop_core();
    }
}

}  // namespace
}  // namespace orvik
