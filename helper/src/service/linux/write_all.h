#pragma once
// One write of all `bytes` to a descriptor, resumed after a short write or a signal.
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace orvik {

inline bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace orvik
