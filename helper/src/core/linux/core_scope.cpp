#include "core/linux/core_scope.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

#include "support/unique_fd.h"

namespace orvik {
namespace {

// A chain longer than this is not followed (the kernel's pid_max bounds it anyway).
constexpr int kMaxAncestors = 4096;

std::string read_small_at(int at, const char* name) {
    const UniqueFd fd(openat(at, name, O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    std::string text(4096, '\0');
    std::size_t size = 0;
    while (size < text.size()) {
        const ssize_t n = read(fd.get(), text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    text.resize(size);
    return text;
}

// The cgroup v2 line ("0::/path") of /proc/PID/cgroup, without "0::".
std::string cgroup_of(int process_dir) {
    const std::string text = read_small_at(process_dir, "cgroup");
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line(text.data() + at, end - at);
        if (line.starts_with("0::")) return std::string(line.substr(3));
        at = end + 1;
    }
    return {};
}

// The parent's pid from /proc/PID/stat (after the command name, which may hold
// blanks and parentheses), or 0.
pid_t parent_of(int process_dir) {
    const std::string line = read_small_at(process_dir, "stat");
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 4 >= line.size()) return 0;
    const std::string_view rest = std::string_view(line).substr(close + 4);  // ") S " then the parent
    pid_t parent = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), parent);
    return parent;
}

}  // namespace

bool in_core_scope(int proc_root_fd, int process_dir, pid_t pid, const CoreScope& scope) {
    if (!scope.cgroup_path.empty()) return cgroup_of(process_dir) == scope.cgroup_path;
    if (pid == scope.core) return true;
    pid_t at = parent_of(process_dir);
    for (int step = 0; step < kMaxAncestors && at > 1; ++step) {
        if (at == scope.core) return true;
        const UniqueFd dir(openat(proc_root_fd, std::to_string(at).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir) return false;
        at = parent_of(dir.get());
    }
    return false;
}

}  // namespace orvik
