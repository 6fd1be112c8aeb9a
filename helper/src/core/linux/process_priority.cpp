#include "core/linux/process_priority.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/core_operations.h"
#include "core/failure_texts.h"
#include "core/linux/core_process.h"
#include "core/linux/core_scope.h"
#include "core/output_log.h"
#include "core/process_name.h"
#include "support/errno_text.h"
#include "support/unique_fd.h"

namespace orvik {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr std::string_view kMemfdPrefix = "/memfd:";
// Bounds on what is read of one process: argv[0] and a link target beyond these are
// not a program's name worth matching.
constexpr std::size_t kMaxNameRead = 64 * 1024;
// Passes over a process's threads: each sets the threads that the one before did not
// see. A thread started by one not yet set keeps the old value, so the walk repeats
// until a pass finds nothing new; a process that keeps starting threads ends it here.
constexpr int kMaxThreadPasses = 8;

// ENOENT and ESRCH: the process or thread ended meanwhile.
bool vanished(int error) { return error == ENOENT || error == ESRCH; }

std::expected<UniqueFd, int> open_directory_at(int at, const char* name) {
    UniqueFd fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    return fd;
}

std::optional<pid_t> numeric_name(std::string_view name) {
    pid_t value = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
    if (name.empty() || error != std::errc{} || end != name.data() + name.size() || value <= 0) return std::nullopt;
    return value;
}

// The entries of `directory` that are numbers (PIDs under the proc root, TIDs under
// task/). Reads through a descriptor of its own, so `directory` keeps its offset.
std::expected<std::vector<pid_t>, int> numeric_entries(int directory) {
    auto own = open_directory_at(directory, ".");
    if (!own) return std::unexpected(own.error());
    const UniqueDir stream(::fdopendir(own->get()));
    if (!stream) return std::unexpected(errno);
    own->release();  // the stream owns it now
    std::vector<pid_t> ids;
    errno = 0;
    while (const dirent* entry = ::readdir(stream.get())) {
        if (const auto id = numeric_name(entry->d_name)) ids.push_back(*id);
        errno = 0;
    }
    if (errno != 0) return std::unexpected(errno);
    return ids;
}

std::optional<std::string> read_link_at(int at, const char* name) {
    std::string target(256, '\0');
    while (true) {
        const ssize_t n = ::readlinkat(at, name, target.data(), target.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        if (target.size() >= kMaxNameRead) return std::nullopt;
        target.resize(target.size() * 2);
    }
}

// The start of a file up to its first NUL (or its end); empty when unreadable or
// when that start is longer than kMaxNameRead, rather than a cut name that might match.
std::string read_to_first_nul_at(int at, const char* name) {
    const UniqueFd file(::openat(at, name, O_RDONLY | O_CLOEXEC));
    if (!file) return {};
    std::string text;
    char chunk[4096];
    while (text.size() <= kMaxNameRead) {
        const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) return text;
        const std::string_view got(chunk, static_cast<std::size_t>(n));
        const auto nul = got.find('\0');
        text.append(got.substr(0, nul));
        if (nul != got.npos) return text.size() <= kMaxNameRead ? text : std::string();
    }
    return {};
}

std::string_view base_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == path.npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string exe_link_base_name(std::string_view target) {
    if (target.ends_with(kDeletedSuffix)) target.remove_suffix(kDeletedSuffix.size());
    if (target.starts_with(kMemfdPrefix)) return {};
    return std::string(base_name(target));
}

std::string argv0_base_name(std::string_view cmdline) {
    return std::string(base_name(cmdline.substr(0, cmdline.find('\0'))));
}

// Without CAP_SYS_PTRACE even root cannot read the exe link of another user's process
// (it fails or reads empty); its cmdline stays readable.
std::string process_executable_name(int process_dir) {
    if (const auto target = read_link_at(process_dir, "exe"); target && !target->empty()) {
        if (std::string name = exe_link_base_name(*target); !name.empty()) return name;
    }
    return argv0_base_name(read_to_first_nul_at(process_dir, "cmdline"));
}

std::expected<void, int> set_thread_nice(pid_t tid, int nice) {
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0) return std::unexpected(errno);
    return {};
}

namespace {

// How setting one process's threads ended.
struct ThreadsOutcome {
    int set = 0;         // threads set
    int list_error = 0;  // the task list could not be read (not because the process ended)
    int set_error = 0;   // a thread refused (not because it ended)
};

// One pass over the threads listed now; false when it found none not set before.
bool set_new_threads(int task_dir, const SetThreadNice& set_nice, int nice, std::unordered_set<pid_t>& seen,
                     ThreadsOutcome& outcome) {
    const auto tids = numeric_entries(task_dir);
    if (!tids) {
        if (!vanished(tids.error()) && seen.empty()) outcome.list_error = tids.error();
        return false;
    }
    bool found_new = false;
    for (const pid_t tid : *tids) {
        if (!seen.insert(tid).second) continue;
        found_new = true;
        if (const auto done = set_nice(tid, nice); done) {
            ++outcome.set;
        } else if (!vanished(done.error()) && outcome.set_error == 0) {
            outcome.set_error = done.error();
        }
    }
    return found_new;
}

ThreadsOutcome set_every_thread(int process_dir, const SetThreadNice& set_nice, int nice) {
    ThreadsOutcome outcome;
    const auto task_dir = open_directory_at(process_dir, "task");
    if (!task_dir) {
        if (!vanished(task_dir.error())) outcome.list_error = task_dir.error();
        return outcome;
    }
    std::unordered_set<pid_t> seen;
    for (int pass = 0; pass < kMaxThreadPasses; ++pass) {
        if (!set_new_threads(task_dir->get(), set_nice, nice, seen, outcome)) break;
    }
    return outcome;
}

// Sets one matching process; true when it was changed. A failure is logged as on
// Windows: the task list that cannot be read is the process that cannot be opened. A
// process that ended meanwhile is passed over without a line.
bool set_one(int process_dir, pid_t pid, const SetThreadNice& set_nice, const std::string& name, bool enable) {
    const ThreadsOutcome outcome = set_every_thread(process_dir, set_nice, enable ? kAboveNormalNice : kNormalNice);
    if (outcome.list_error != 0) {
        push_log(texts::open_process_failed(static_cast<std::uint32_t>(pid), errno_text(outcome.list_error)));
        return false;
    }
    if (outcome.set_error != 0) {
        push_log(texts::set_priority_failed(name, errno_text(outcome.set_error)));
        return false;
    }
    if (outcome.set == 0) return false;
    push_log(texts::priority_set(name, static_cast<std::uint32_t>(pid), enable));
    return true;
}

}  // namespace

std::string set_process_priority_in(const std::filesystem::path& proc_root, const SetThreadNice& set_nice,
                                    const InScope& in_scope, const std::string& process_name, bool enable) {
    const auto root = open_directory_at(AT_FDCWD, proc_root.c_str());
    if (!root) return texts::snapshot_failed(errno_text(root.error()));
    const auto pids = numeric_entries(root->get());
    if (!pids) return texts::snapshot_failed(errno_text(pids.error()));

    bool changed = false;
    for (const pid_t pid : *pids) {
        // Name and threads are read through one directory, so that they come from one
        // process even if its PID is reused meanwhile. setpriority still takes numbers,
        // as OpenProcess does on Windows.
        const auto process_dir = open_directory_at(root->get(), std::to_string(pid).c_str());
        if (!process_dir) continue;
        if (!process_name_matches(process_executable_name(process_dir->get()), process_name)) continue;
        if (!in_scope(root->get(), process_dir->get(), pid)) continue;
        changed = set_one(process_dir->get(), pid, set_nice, process_name, enable) || changed;
    }
    if (changed) return {};
    return texts::process_not_found(process_name);
}

std::string set_process_priority(std::string process_name, bool enable) {
    // Without a tracked core no process is the core's: the name then matches nothing.
    const std::optional<CoreScope> scope = tracked_core_scope();
    const InScope in_scope = [&scope](int proc_root, int process_dir, pid_t pid) {
        return scope && in_core_scope(proc_root, process_dir, pid, *scope);
    };
    return set_process_priority_in("/proc", set_thread_nice, in_scope, process_name, enable);
}

}  // namespace orvik
