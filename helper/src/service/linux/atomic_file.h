#pragma once
// Files that a crash leaves whole: the old content or the new one, never a mix.
#include <expected>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace orvik {

// `dir`/`name` holds exactly `bytes`, mode `mode`, owned by root: written to a temporary
// file in `dir`, synced, renamed over the old one, then `dir` synced. The error names
// the failed call and the path, with the errno text.
std::expected<void, std::string> write_file_atomically(const std::string& dir, std::string_view name,
                                                       std::string_view bytes, mode_t mode);

// `dir`/`name` is gone (true when it was there), the removal synced to `dir`.
std::expected<bool, std::string> remove_file_durably(const std::string& dir, std::string_view name);

// `path` exists as a directory owned by root with mode `mode` (made when missing; its
// parent must exist).
std::expected<void, std::string> ensure_root_directory(const std::string& path, mode_t mode);

}  // namespace orvik
