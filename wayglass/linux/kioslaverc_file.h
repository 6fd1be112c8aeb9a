#ifndef WAYGLASS_LINUX_KIOSLAVERC_FILE_H_
#define WAYGLASS_LINUX_KIOSLAVERC_FILE_H_

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace proxy {

// The system call a write ends with; a test replaces it to step in between.
struct ConfigFileCalls {
  std::function<int(const char* from, const char* to)> rename =
      [](const char* from, const char* to) { return std::rename(from, to); };
};

// A config file's bytes; "" when it does not exist, empty when it cannot be read.
std::optional<std::string> ReadConfigText(const std::string& path);

// The file that path names once its symbolic links are followed (KConfig
// writes there); path itself when nothing is there yet, empty when a link
// leads nowhere.
std::optional<std::string> ConfigFileTarget(const std::string& path);

// The new text for the text read, or empty to refuse the write.
using ConfigEdit = std::function<std::optional<std::string>(const std::string& text)>;

struct ConfigWriteOptions {
  ConfigFileCalls calls;
  std::chrono::milliseconds lock_timeout{3000};
};

// KConfig's read-modify-write: under the file's KConfig lock, our own
// temporary files left by a process killed before its rename are removed, the
// file is read, edited, and, when the edit changed it, replaced through a
// temporary file beside it (fsynced, renamed; the file keeps its mode, 0600
// when new) and read back. Refused (nothing written) when the file is not
// writable for us, as KConfig refuses, or when the lock stays taken. Empty
// when the file holds the edit, else why not.
std::string UpdateConfigFile(const std::string& path, const ConfigEdit& edit,
                             const ConfigWriteOptions& options = {});

// Whether name is one of our temporary files for target's base name.
bool IsOwnTemporaryName(const std::string& target_name, const std::string& name);

}  // namespace proxy

#endif
