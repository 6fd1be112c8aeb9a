#pragma once
// Where install lets the service's program lie: systemd runs that path as root at every
// start, so whoever may replace the file, or rename a folder above it, runs code as root.
#include <optional>
#include <string>

namespace orvik {

// Nothing when the file at the absolute path `path` (no symbolic links, as
// /proc/self/exe names it) and every folder above it are owned by root and writable by
// nobody else; a folder with the sticky bit may be writable by others, who cannot rename
// or remove root's entries in it. Else why not, one line.
std::optional<std::string> placement_problem(const std::string& path);

// The refusal install reports for that reason.
std::string placement_refusal(const std::string& reason);

}  // namespace orvik
