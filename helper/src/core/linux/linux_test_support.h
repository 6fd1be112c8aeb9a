#pragma once
// What the Linux core tests share: folders of their own, files owned by another uid,
// processes run as nobody, the log, and what /proc says about processes.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::test {

inline constexpr uid_t kNobody = 65534;

// The cgroup name of this test process's cores: tests run side by side in one cgroup.
std::string own_cgroup_name();
inline constexpr gid_t kNogroup = 65534;

// A new folder below /var/lib, root-owned 0755 (a place only root can change, as a core's
// must be); removed with all it holds on drop.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

std::string read_file(const std::string& path);
// Writes `bytes` as a new file of that mode and owner.
void write_file(const std::string& path, std::string_view bytes, mode_t mode, uid_t owner = 0, gid_t group = 0);
void make_dir(const std::string& path, mode_t mode, uid_t owner = 0, gid_t group = 0);
bool exists(const std::string& path);

std::string sample_core_bytes();
std::string marker_core_bytes();
std::string sha256_hex_of(std::string_view bytes);

// A child running `body` as nobody (no supplementary groups), killed when this process
// dies and at the latest after `limit`. The body must make only async-signal-safe calls.
pid_t run_as_nobody(const std::function<void()>& body, std::chrono::seconds limit);
// SIGKILL, then reaped.
void end_child(pid_t child);

// Ends its child (end_child) when it goes out of scope, however the test leaves.
class ChildGuard {
public:
    explicit ChildGuard(pid_t child) : child_(child) {}
    ~ChildGuard() { end(); }
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    void end() {
        if (child_ > 0) end_child(child_);
        child_ = 0;
    }

private:
    pid_t child_;
};

// The log's lines after the last one equal to `line`; empty when there is none.
std::vector<std::string> log_lines_after(std::string_view line);
// Waits (bounded) until a log line after the last `line` starts with `prefix`; that line.
std::optional<std::string> wait_for_log_line(std::string_view line, std::string_view prefix,
                                             std::chrono::milliseconds limit = std::chrono::seconds(10));

// What /proc/PID/exe names, or empty.
std::string exe_of(pid_t pid);
// The 22nd field of /proc/PID/stat: with the pid, names one process; empty when gone.
std::string start_time_of(pid_t pid);
// Alive: present with that start time and not a zombie.
bool alive(pid_t pid, const std::string& start_time);
// The live processes (zombies left out) whose argv[0] starts with `prefix`.
std::vector<pid_t> processes_started_from(const std::string& prefix);
// After a failed check: SIGKILL to what processes_started_from still finds (only this
// test's cores, by their folder), so that a fault does not outlive the test.
void end_survivors(const std::string& prefix);

}  // namespace orvik::test
