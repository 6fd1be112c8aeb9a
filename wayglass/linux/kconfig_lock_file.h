#ifndef WAYGLASS_LINUX_KCONFIG_LOCK_FILE_H_
#define WAYGLASS_LINUX_KCONFIG_LOCK_FILE_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "file_descriptor.h"

namespace proxy {

// KConfig's lock beside a config file ("kioslaverc.lock"), taken around its
// read-modify-write, in QLockFile's format: the file is made exclusively and
// holds the holder's process id, application name and host name, then the
// machine id and boot id, a line each; the holder keeps an flock on it.
struct LockHolder {
  long pid = 0;
  std::string application;
  std::string host;
  std::string machine_id;  // empty when the file has none
  std::string boot_id;
};

std::optional<LockHolder> ParseLockHolder(std::string_view content);
std::string LockContent(const LockHolder& holder);

// This process as a holder: its executable's name, as QLockFile checks it.
LockHolder ThisProcessHolder();

// QLockFile's stale rule (as kwriteconfig5 applies it): older than 30 s; or,
// on this machine (its machine id, or without one its host name), a holder
// whose process is gone, runs another program, or ran before this boot. A lock
// of another machine, or one that cannot be read, stays until it is old.
bool IsStaleLock(const std::string& lock_path);

class KConfigLock {
 public:
  // Takes the lock of file (file + ".lock"), removing a stale one, waiting at
  // most timeout while another process holds it; empty with failure set
  // when it cannot be had.
  static std::optional<KConfigLock> Take(const std::string& file, std::chrono::milliseconds timeout,
                                         std::string& failure);
  KConfigLock(KConfigLock&& other) noexcept = default;
  KConfigLock& operator=(KConfigLock&&) = delete;
  KConfigLock(const KConfigLock&) = delete;
  KConfigLock& operator=(const KConfigLock&) = delete;
  ~KConfigLock();

 private:
  KConfigLock(std::string path, OwnedFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::string path_;
  OwnedFd fd_;
};

}  // namespace proxy

#endif
