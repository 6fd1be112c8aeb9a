// KConfig's lock file, taken and judged as QLockFile does.
#include "kconfig_lock_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "file_descriptor.h"

namespace proxy {
namespace {

constexpr std::chrono::seconds kStaleAge{30};
constexpr std::chrono::milliseconds kRetryPause{20};

std::string FirstLineOf(const char* path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

std::string BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string MachineId() {
  std::string id = FirstLineOf("/var/lib/dbus/machine-id");
  return id.empty() ? FirstLineOf("/etc/machine-id") : id;
}

std::string BootId() { return FirstLineOf("/proc/sys/kernel/random/boot_id"); }

std::string ExecutableName(long pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char target[4096];
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  if (length <= 0) return "";
  return BaseName(std::string_view(target, static_cast<size_t>(length)));
}

std::string CommandName(long pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
  std::string first;
  std::getline(file, first, '\0');
  return BaseName(first);
}

// Whether the holder's process still runs the program it named. A process
// we may not look at counts as running it.
bool HolderRuns(const LockHolder& holder) {
  if (holder.pid <= 0) return false;
  if (kill(static_cast<pid_t>(holder.pid), 0) != 0 && errno == ESRCH) return false;
  const std::string executable = ExecutableName(holder.pid);
  const std::string command = CommandName(holder.pid);
  if (executable.empty() && command.empty()) return true;
  return holder.application == executable || holder.application == command;
}

bool OlderThan(const struct stat& status, std::chrono::seconds age) {
  const auto modified = std::chrono::system_clock::from_time_t(status.st_mtim.tv_sec);
  return std::chrono::system_clock::now() - modified > age;
}

// Removes a stale lock, unless its holder still has it flocked.
void BreakStaleLock(const std::string& lock_path) {
  const OwnedFd fd(open(lock_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return;
  if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && IsStaleLock(lock_path)) unlink(lock_path.c_str());
}

}  // namespace

std::optional<LockHolder> ParseLockHolder(std::string_view content) {
  std::vector<std::string> lines;
  std::istringstream stream{std::string(content)};
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  if (lines.size() < 3 || lines[0].empty()) return std::nullopt;
  LockHolder holder;
  char* end = nullptr;
  holder.pid = std::strtol(lines[0].c_str(), &end, 10);
  if (*end != '\0' || holder.pid <= 0) return std::nullopt;
  holder.application = lines[1];
  holder.host = lines[2];
  if (lines.size() > 3) holder.machine_id = lines[3];
  if (lines.size() > 4) holder.boot_id = lines[4];
  return holder;
}

std::string LockContent(const LockHolder& holder) {
  std::string content =
      std::to_string(holder.pid) + "\n" + holder.application + "\n" + holder.host + "\n";
  if (!holder.machine_id.empty()) content += holder.machine_id + "\n" + holder.boot_id + "\n";
  return content;
}

LockHolder ThisProcessHolder() {
  return {getpid(), ExecutableName(getpid()), HostName(), MachineId(), BootId()};
}

bool IsStaleLock(const std::string& lock_path) {
  const OwnedFd fd(open(lock_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat status = {};
  if (fstat(fd.get(), &status) == 0 && OlderThan(status, kStaleAge)) return true;
  const auto content = ReadAll(fd.get(), 4096);
  const auto holder = content ? ParseLockHolder(*content) : std::nullopt;
  if (!holder) return false;
  // This machine: by its machine id when the lock names one, else by host name.
  const bool here =
      holder->machine_id.empty() ? holder->host == HostName() : holder->machine_id == MachineId();
  if (!here) return false;
  if (!holder->boot_id.empty() && holder->boot_id != BootId()) return true;
  return !HolderRuns(*holder);
}

std::optional<KConfigLock> KConfigLock::Take(const std::string& file,
                                             std::chrono::milliseconds timeout,
                                             std::string& failure) {
  const std::string path = file + ".lock";
  const std::string content = LockContent(ThisProcessHolder());
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    OwnedFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.valid()) {
      flock(fd.get(), LOCK_EX | LOCK_NB);
      const bool written = WriteAll(fd.get(), content);
      KConfigLock lock(path, std::move(fd));
      if (written) return lock;
      failure = "cannot write " + path;
      return std::nullopt;
    }
    if (errno != EEXIST) {
      failure = path + ": " + std::strerror(errno);
      return std::nullopt;
    }
    BreakStaleLock(path);
    if (std::chrono::steady_clock::now() >= deadline) {
      failure = path + " is held";
      return std::nullopt;
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

KConfigLock::~KConfigLock() {
  // Removed while the flock is still held, so that no one sees it unheld.
  if (fd_.valid()) unlink(path_.c_str());
}

}  // namespace proxy
