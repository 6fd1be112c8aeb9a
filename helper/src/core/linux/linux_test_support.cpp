#include "core/linux/linux_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/output_log.h"
#include "support/hex.h"
#include "support/sha256.h"
#include "support/unique_fd.h"

namespace orvik::test {

TempDir::TempDir() {
    std::string pattern = "/var/lib/orvik-core-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// POSIX reads: a process's /proc file may vanish while it is read (ESRCH), which an
// istream turns into an exception.
std::string read_file(const std::string& path) {
    std::string bytes;
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return bytes;
    char block[65536];
    for (ssize_t n; (n = read(fd.get(), block, sizeof block)) > 0;) bytes.append(block, static_cast<std::size_t>(n));
    return bytes;
}

void write_file(const std::string& path, std::string_view bytes, mode_t mode, uid_t owner, gid_t group) {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) throw std::runtime_error("cannot create " + path);
    const bool written = write(fd.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    fd.reset();
    if (!written || chown(path.c_str(), owner, group) != 0 || chmod(path.c_str(), mode) != 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

void make_dir(const std::string& path, mode_t mode, uid_t owner, gid_t group) {
    if (mkdir(path.c_str(), mode) != 0 || chown(path.c_str(), owner, group) != 0 || chmod(path.c_str(), mode) != 0) {
        throw std::runtime_error("cannot make " + path);
    }
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string own_cgroup_name() { return "orvik-core-test-" + std::to_string(getpid()); }

std::string sample_core_bytes() { return read_file(SAMPLE_CORE); }
std::string marker_core_bytes() { return read_file(SAMPLE_CORE_MARKER); }
std::string sha256_hex_of(std::string_view bytes) { return to_hex(sha256(bytes)); }

pid_t run_as_nobody(const std::function<void()>& body, std::chrono::seconds limit) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child != 0) return child;
    alarm(static_cast<unsigned>(limit.count()));
    if (setgroups(0, nullptr) != 0 || setresgid(kNogroup, kNogroup, kNogroup) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
        _exit(2);
    }
    // After the change of user, which clears it; and the parent may have gone already.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(3);
    body();
    _exit(0);
}

void end_child(pid_t child) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

namespace {

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> stat_fields(pid_t pid) {
    const std::string line = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::vector<std::string> fields{std::to_string(pid), "comm"};
    std::istringstream rest(line.substr(close + 1));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

}  // namespace

std::vector<std::string> log_lines_after(std::string_view line) {
    const std::vector<std::string> lines = split_lines(log_snapshot());
    for (std::size_t i = lines.size(); i > 0; --i) {
        if (lines[i - 1] == line) return std::vector<std::string>(lines.begin() + static_cast<long>(i), lines.end());
    }
    return {};
}

std::optional<std::string> wait_for_log_line(std::string_view line, std::string_view prefix,
                                             std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& after : log_lines_after(line)) {
            if (after.starts_with(prefix)) return after;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

std::string exe_of(pid_t pid) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::string() : target.string();
}

std::string start_time_of(pid_t pid) {
    const std::vector<std::string> fields = stat_fields(pid);
    return fields.size() > 21 ? fields[21] : std::string();
}

bool alive(pid_t pid, const std::string& start_time) {
    const std::vector<std::string> fields = stat_fields(pid);
    return fields.size() > 21 && fields[2] != "Z" && fields[2] != "X" && fields[21] == start_time;
}

std::vector<pid_t> processes_started_from(const std::string& prefix) {
    std::vector<pid_t> found;
    const UniqueDir proc(opendir("/proc"));
    if (!proc) return found;
    for (const dirent* entry = readdir(proc.get()); entry != nullptr; entry = readdir(proc.get())) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        const std::string argv0 = read_file(std::string("/proc/") + entry->d_name + "/cmdline").c_str();
        if (!argv0.starts_with(prefix)) continue;
        const std::vector<std::string> fields = stat_fields(pid);
        if (fields.size() > 2 && fields[2] != "Z" && fields[2] != "X") found.push_back(pid);
    }
    return found;
}

void end_survivors(const std::string& prefix) {
    for (const pid_t pid : processes_started_from(prefix)) kill(pid, SIGKILL);
}

}  // namespace orvik::test
