// core_start_bench SAMPLE_CORE WORK_DIR: how long a core start takes and what memory its
// bytes hold, for cores of 1, 50 and 200 MiB (the sample core padded at its end), by two
// routes:
//   copy    the service's own check: the file read once into a sealed memory file while
//           hashed, and run from that copy;
//   direct  the route the service no longer takes, kept here to compare: the file hashed
//           in place and run from its own descriptor, whose pages the page cache holds.
// Start time: from the open to the exec's success (the launch's error pipe closing), the
// median of the rounds, with the file in the page cache. Memory: the core's VmRSS once it
// has written its first line, and the bytes its copy holds in shared memory. WORK_DIR must
// lie where only root can change it (the check refuses the copy route elsewhere).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/linux/core_launch.h"
#include "core/linux/verified_core.h"
#include "support/digest_stream.h"
#include "support/unique_fd.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 7;

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string digest_of(int fd) {
    const auto digest = orvik::sha256_hex_of_reads([fd](std::span<std::uint8_t> b) -> std::expected<std::size_t, int> {
        const ssize_t n = read(fd, b.data(), b.size());
        if (n < 0) return std::unexpected(errno);
        return static_cast<std::size_t>(n);
    });
    return digest ? *digest : std::string();
}

// The old direct route: hashed in place, run from the file's own descriptor.
std::expected<orvik::VerifiedCore, std::string> verify_direct(const std::string& path, const std::string& expected) {
    orvik::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected("open " + path);
    if (digest_of(fd.get()) != expected) return std::unexpected("digest of " + path);
    return orvik::VerifiedCore{path, std::move(fd)};
}

long vm_rss_kib(pid_t pid) {
    std::istringstream status(read_all("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

struct Round {
    double start_ms = 0;
    long rss_kib = 0;
    long long shmem_kib = 0;
};

std::expected<Round, std::string> one_start(const std::string& path, const std::string& digest, bool copy) {
    const auto began = Clock::now();
    auto verified = copy ? orvik::verify_core(path, digest) : verify_direct(path, digest);
    if (!verified) return std::unexpected(verified.error());
    const orvik::CoreGroup group;  // a process group: no cgroup needed
    auto launched = orvik::launch_core(*verified, "bench", std::nullopt, group);
    if (!launched) return std::unexpected(launched.error());
    Round round;
    round.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    char byte = 0;  // the core's first line: it is running main by then
    (void)!read(launched->stderr_read.get(), &byte, 1);
    round.rss_kib = vm_rss_kib(launched->pid);
    struct stat st {};
    if (copy && fstat(verified->exec.get(), &st) == 0) round.shmem_kib = static_cast<long long>(st.st_blocks) / 2;
    kill(launched->pid, SIGKILL);
    siginfo_t info{};
    waitid(P_PIDFD, static_cast<id_t>(launched->pidfd.get()), &info, WEXITED);
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: core_start_bench SAMPLE_CORE WORK_DIR\n");
        return 2;
    }
    const std::string sample = read_all(argv[1]), work = argv[2];
    // The cores get this process's standard output, as the service's do: /dev/null, and
    // the table goes to the output as it was.
    std::FILE* const out = fdopen(dup(STDOUT_FILENO), "w");
    const orvik::UniqueFd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (out == nullptr || !null || dup2(null.get(), STDOUT_FILENO) < 0) return 1;
    std::fprintf(out, "%-8s %-6s %14s %14s %16s\n", "size", "route", "start ms (med)", "core RSS MiB",
                 "copy shmem MiB");
    for (const int mib : {1, 50, 200}) {
        const std::string path = work + "/core-" + std::to_string(mib) + "mib";
        std::string bytes = sample;
        // Padding after the program: never mapped, but hashed and copied like the rest.
        for (std::size_t i = 0; bytes.size() < static_cast<std::size_t>(mib) << 20; ++i)
            bytes.push_back(static_cast<char>(i * 131));
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        chmod(path.c_str(), 0755);
        const orvik::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        const std::string digest = digest_of(fd.get());
        for (const bool copy : {false, true}) {
            std::vector<Round> rounds;
            for (int i = 0; i < kRounds; ++i) {
                auto round = one_start(path, digest, copy);
                if (!round) {
                    std::fprintf(stderr, "%s: %s\n", path.c_str(), round.error().c_str());
                    return 1;
                }
                rounds.push_back(*round);
            }
            std::sort(rounds.begin(), rounds.end(),
                      [](const Round& a, const Round& b) { return a.start_ms < b.start_ms; });
            const Round& median = rounds[rounds.size() / 2];
            std::fprintf(out, "%4d MiB %-6s %14.2f %14.1f %16.1f\n", mib, copy ? "copy" : "direct", median.start_ms,
                         static_cast<double>(median.rss_kib) / 1024, static_cast<double>(median.shmem_kib) / 1024);
        }
        unlink(path.c_str());
    }
    std::fclose(out);
    return 0;
}
