#ifndef WAYGLASS_LINUX_KIOSLAVERC_FILE_H_
#define WAYGLASS_LINUX_KIOSLAVERC_FILE_H_

#include <optional>
#include <string>

namespace proxy {

// A config file's bytes; "" when it does not exist, empty when it cannot be read.
std::optional<std::string> ReadConfigText(const std::string& path);

// Replaces the file's bytes: a temporary file in the same folder (made when
// missing, mode 0700), fsync, rename; the file keeps its mode (0600 when new).
bool ReplaceConfigText(const std::string& path, const std::string& text);

}  // namespace proxy

#endif
