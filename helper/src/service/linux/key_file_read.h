#pragma once
// The key install and the service run by hand take from a file or from standard
// input, so that it never sits on a command line.
#include <expected>
#include <string>
#include <sys/types.h>

namespace orvik {

// The whole file at `path` (at most kMaxKeyFileBytes), which must be a regular file
// owned by `user` or by root that nobody else may read or write; a final symbolic link
// is not followed. The error says why not, without the path or any of the content.
std::expected<std::string, std::string> read_private_key_file(const std::string& path, uid_t user);

// Everything on descriptor `fd` up to its end (at most kMaxKeyFileBytes).
std::expected<std::string, std::string> read_key_stream(int fd);

}  // namespace orvik
