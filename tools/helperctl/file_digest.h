#pragma once
#include <expected>
#include <string>

namespace orvik {

// Lower-case hex SHA-256 of a file, streamed through one 64 KiB buffer. The error is a
// sentence naming the file and the system's reason.
std::expected<std::string, std::string> file_sha256_hex(const std::string& path);

}  // namespace orvik
