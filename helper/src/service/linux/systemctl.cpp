#include "service/linux/systemctl.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "support/unique_fd.h"

namespace orvik {
namespace {

constexpr std::array<std::string_view, 4> kSearchPath = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

std::string find_systemctl() {
    for (const std::string_view dir : kSearchPath) {
        std::string path = std::string(dir) + "/systemctl";
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return "/bin/systemctl";  // the exec then reports ENOENT
}

}  // namespace

std::expected<int, int> run_system_systemctl(const std::vector<std::string>& args) {
    const std::string program = find_systemctl();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("systemctl"));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // A pipe that closes on exec tells the parent whether the exec itself failed.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
    UniqueFd report_read(ends[0]), report_write(ends[1]);
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(errno);
    if (pid == 0) {
        ::execve(program.c_str(), argv.data(), environ);
        const int error = errno;
        (void)!::write(report_write.get(), &error, sizeof error);
        ::_exit(127);
    }
    report_write.reset();
    int exec_error = 0;
    ssize_t got;
    do got = ::read(report_read.get(), &exec_error, sizeof exec_error);
    while (got < 0 && errno == EINTR);
    report_read.reset();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    if (got == sizeof exec_error) return std::unexpected(exec_error);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);  // as a shell would report it
}

std::string systemctl_command_text(const std::vector<std::string>& args) {
    std::string text = "systemctl";
    for (const std::string& arg : args) text += " " + arg;
    return text;
}

}  // namespace orvik
