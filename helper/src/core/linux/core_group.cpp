#include "core/linux/core_group.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/linux/pidfd.h"
#include "core/output_log.h"
#include "support/errno_text.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

constexpr auto kSettleLimit = 5s;

// mountinfo escapes blanks and backslashes in paths as octal ("\040").
std::string unescaped(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            out.push_back(static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8)));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

struct Cgroup2Mount {
    std::string root;  // the cgroup the mount shows at its top
    std::string point;
};

std::optional<Cgroup2Mount> cgroup2_mount() {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos || !line.substr(dash + 3).starts_with("cgroup2 ")) continue;
        std::istringstream fields(line.substr(0, dash));
        std::string id, parent, device, root, point;
        if (fields >> id >> parent >> device >> root >> point) return Cgroup2Mount{unescaped(root), unescaped(point)};
    }
    return std::nullopt;
}

std::optional<std::string> own_cgroup_path() {
    std::ifstream in("/proc/self/cgroup");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("0::/")) return line.substr(3);
    }
    return std::nullopt;
}

// 0 or the errno.
int write_text(const std::string& file, const char* text) {
    const UniqueFd fd(open(file.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) return errno;
    const std::size_t size = std::char_traits<char>::length(text);
    const ssize_t n = write(fd.get(), text, size);
    if (n == static_cast<ssize_t>(size)) return 0;
    return n < 0 ? errno : EIO;
}

std::string failed(const char* call, const std::string& path, int error) {
    return std::string(call) + " " + path + ": " + errno_text(error);
}

bool cgroup_populated(const std::string& dir) {
    std::ifstream in(dir + "/cgroup.events");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("populated ")) return line != "populated 0";
    }
    return false;  // gone or unreadable: nothing to wait for
}

bool wait_cgroup_empty(const std::string& dir) {
    const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
    while (cgroup_populated(dir)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

struct StatFields {
    pid_t parent = 0;
    pid_t group = 0;
};

// The fields after the command name (which may hold blanks and parentheses).
std::optional<StatFields> stat_fields(const char* pid_text) {
    std::ifstream in(std::string("/proc/") + pid_text + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    StatFields fields;
    if (!(rest >> state >> fields.parent >> fields.group)) return std::nullopt;
    return fields;
}

// The service's children outside its own process group. They are unreaped children,
// so their pids stay theirs until this process waits for them.
std::vector<pid_t> foreign_children() {
    std::vector<pid_t> found;
    const pid_t self = getpid(), own_group = getpgrp();
    const UniqueDir proc(opendir("/proc"));
    if (!proc) return found;
    for (const dirent* entry = readdir(proc.get()); entry != nullptr; entry = readdir(proc.get())) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        const auto fields = stat_fields(entry->d_name);
        if (fields && fields->parent == self && fields->group != own_group) {
            found.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
        }
    }
    return found;
}

void kill_and_reap(pid_t child) {
    const UniqueFd pidfd(open_pidfd(child));
    kill(child, SIGKILL);
    if (pidfd) {
        pollfd ready{pidfd.get(), POLLIN, 0};
        poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kSettleLimit).count()));
    }
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG) != 0 && errno == EINTR) {
    }
}

// Each round ends the children found; what they leave behind becomes the next round's.
void sweep_foreign_children() {
    const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
    for (int round = 0; round < 1000 && std::chrono::steady_clock::now() < deadline; ++round) {
        const std::vector<pid_t> children = foreign_children();
        if (children.empty()) return;
        for (const pid_t child : children) kill_and_reap(child);
    }
}

}  // namespace

std::optional<std::string> service_cgroup_dir() {
    const auto mount = cgroup2_mount();
    const auto path = own_cgroup_path();
    if (!mount || !path) return std::nullopt;
    // A mount of a cgroup below the root (a cgroup namespace, a bind) shows that cgroup
    // at its top.
    std::string below = *path;
    if (mount->root != "/") {
        if (!below.starts_with(mount->root)) return std::nullopt;
        below = below.substr(mount->root.size());
    }
    if (below == "/") below.clear();
    return mount->point + below;
}

namespace {

// Opened for joining and killing; else why not.
std::optional<std::string> open_cgroup(CoreGroup& group) {
    const std::string procs = group.cgroup_dir + "/cgroup.procs";
    group.cgroup_fd.reset(open(group.cgroup_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!group.cgroup_fd) return failed("open", group.cgroup_dir, errno);
    group.procs_fd.reset(open(procs.c_str(), O_WRONLY | O_CLOEXEC));
    if (!group.procs_fd) return failed("open", procs, errno);
    return std::nullopt;
}

}  // namespace

std::expected<CoreGroup, std::string> make_cgroup(const std::string& name) {
    const auto parent = service_cgroup_dir();
    const auto path = own_cgroup_path();
    if (!parent || !path) return std::unexpected("no cgroup v2 hierarchy holds this process");
    CoreGroup group{*parent + "/" + name, (*path == "/" ? "" : *path) + "/" + name, UniqueFd(), UniqueFd()};
    if (mkdir(group.cgroup_dir.c_str(), 0755) != 0 && errno != EEXIST) {
        return std::unexpected(failed("mkdir", group.cgroup_dir, errno));
    }
    // Taken over from an earlier service that ended without stopping its core (outside
    // systemd, which ends a service's whole cgroup): that core ends now.
    std::optional<std::string> problem;
    if (const int error = write_text(group.cgroup_dir + "/cgroup.kill", "1"); error != 0) {
        problem = failed("write", group.cgroup_dir + "/cgroup.kill", error);
    } else if (!wait_cgroup_empty(group.cgroup_dir)) {
        problem = group.cgroup_dir + " did not empty within " + std::to_string(kSettleLimit.count()) + " s";
    } else {
        problem = open_cgroup(group);
    }
    if (problem) {
        rmdir(group.cgroup_dir.c_str());
        return std::unexpected(std::move(*problem));
    }
    return group;
}

std::expected<CoreGroup, int> new_core_group(GroupChoice choice, const std::string& cgroup_name) {
    if (choice == GroupChoice::automatic) {
        auto group = make_cgroup(cgroup_name);
        if (group) return std::move(*group);
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true)) {
            push_log("The core runs in a process group of its own: no cgroup could be made for it (" + group.error() +
                     ")");
        }
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return std::unexpected(errno);
    return CoreGroup{};
}

void kill_group(const CoreGroup& group, pid_t core) {
    if (group.is_cgroup() && write_text(group.cgroup_dir + "/cgroup.kill", "1") == 0) return;
    if (group.is_cgroup()) kill(core, SIGKILL);  // at least the core itself
    killpg(core, SIGKILL);
}

void settle_group(CoreGroup& group) {
    if (group.is_cgroup()) {
        group.cgroup_fd.reset();
        group.procs_fd.reset();
        wait_cgroup_empty(group.cgroup_dir);
        rmdir(group.cgroup_dir.c_str());
        group.cgroup_dir.clear();
        group.cgroup_path.clear();
    }
    // Also after a cgroup: once a process group was used, this process is a subreaper,
    // and what a core left behind is reparented here, to be reaped.
    sweep_foreign_children();
}

}  // namespace orvik
