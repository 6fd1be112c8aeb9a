// Reading a config file and replacing it as KConfig does.
#include "kioslaverc_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "file_descriptor.h"
#include "kconfig_lock_file.h"

namespace proxy {
namespace {

// Our temporary files: "<name>.wayglass-XXXXXX", told apart from the user's
// own "kioslaverc.backup" and from KConfig's.
constexpr std::string_view kTemporaryTag = ".wayglass-";
constexpr size_t kRandomLength = 6;
// A kioslaverc is a few kilobytes; anything far larger is not one to edit.
constexpr size_t kLargestFile = 16 << 20;

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string Failure(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool MakeFolders(const std::string& folder) {
  if (folder.empty() || folder == "/" || folder == ".") return true;
  struct stat status = {};
  if (stat(folder.c_str(), &status) == 0) return S_ISDIR(status.st_mode);
  if (!MakeFolders(Folder(folder))) return false;
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string RandomSuffix() {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  std::string suffix;
  for (size_t i = 0; i < kRandomLength; ++i) suffix += kLetters[pick(device)];
  return suffix;
}

// A new temporary file beside target, holding text with the given mode.
// A new temporary file beside target holding text with the given mode: its
// name, or empty with failure set.
std::string WriteTemporary(const std::string& target, const std::string& text, mode_t mode,
                           std::string& failure) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = target + std::string(kTemporaryTag) + RandomSuffix();
    const OwnedFd fd(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid() && errno == EEXIST) continue;
    if (!fd.valid()) {
      failure = Failure("cannot create", name);
      return "";
    }
    if (!WriteAll(fd.get(), text) || fchmod(fd.get(), mode) != 0 || fsync(fd.get()) != 0) {
      failure = Failure("cannot write", name);
      unlink(name.c_str());
      return "";
    }
    return name;
  }
  failure = "no free temporary name beside " + target;
  return "";
}

void SyncFolder(const std::string& folder) {
  const OwnedFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) fsync(fd.get());
}

std::string ReplaceText(const std::string& target, const std::string& text,
                        const ConfigFileCalls& calls) {
  struct stat status = {};
  const mode_t mode = stat(target.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0600;
  std::string failure;
  const std::string temporary = WriteTemporary(target, text, mode, failure);
  if (temporary.empty()) return failure;
  if (calls.rename(temporary.c_str(), target.c_str()) != 0) {
    failure = Failure("cannot rename to", target);
    unlink(temporary.c_str());
    return failure;
  }
  SyncFolder(Folder(target));
  return "";
}

// Under the lock none of ours is being written: what is there was left by a
// process that died before its rename.
void RemoveOwnTemporaries(const std::string& target) {
  const std::string folder = Folder(target);
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (dir == nullptr) return;
  const std::string name = BaseName(target);
  while (const dirent* entry = readdir(dir.get())) {
    if (!IsOwnTemporaryName(name, entry->d_name)) continue;
    const std::string path = folder + "/" + entry->d_name;
    struct stat status = {};
    if (lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_uid == geteuid()) {
      unlink(path.c_str());
    }
  }
}

// KConfig writes only a file it may write (or, when there is none, a folder
// it may write in).
bool Writable(const std::string& target) {
  if (access(target.c_str(), F_OK) == 0) return access(target.c_str(), W_OK) == 0;
  return access(Folder(target).c_str(), W_OK) == 0;
}

}  // namespace

std::optional<std::string> ReadConfigText(const std::string& path) {
  const OwnedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT ? std::optional<std::string>("") : std::nullopt;
  return ReadAll(fd.get(), kLargestFile);
}

std::optional<std::string> ConfigFileTarget(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return std::string(resolved);
  struct stat status = {};
  if (errno == ENOENT && lstat(path.c_str(), &status) != 0) return path;
  return std::nullopt;
}

bool IsOwnTemporaryName(const std::string& target_name, const std::string& name) {
  const std::string prefix = target_name + std::string(kTemporaryTag);
  return name.size() == prefix.size() + kRandomLength && name.starts_with(prefix);
}

std::string UpdateConfigFile(const std::string& path, const ConfigEdit& edit,
                             const ConfigWriteOptions& options) {
  const auto target = ConfigFileTarget(path);
  if (!target) return path + " is a link that leads nowhere";
  if (!MakeFolders(Folder(*target))) return Failure("cannot make", Folder(*target));
  std::string failure;
  const auto lock = KConfigLock::Take(*target, options.lock_timeout, failure);
  if (!lock) return failure;
  RemoveOwnTemporaries(*target);
  if (!Writable(*target)) return *target + " is not writable";
  const auto text = ReadConfigText(*target);
  if (!text) return Failure("cannot read", *target);
  const auto edited = edit(*text);
  if (!edited) return *target + ": the edit was refused";
  if (*edited == *text) return "";
  failure = ReplaceText(*target, *edited, options.calls);
  if (!failure.empty()) return failure;
  if (ReadConfigText(*target) != edited) return *target + " did not keep the text";
  return "";
}

}  // namespace proxy
