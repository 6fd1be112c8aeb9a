#include "service/linux/key_file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/unique_fd.h"
#include "entry/install_key.h"
#include "support/errno_text.h"

namespace orvik {
std::expected<std::string, std::string> read_key_stream(int fd) {
    std::string text(kMaxKeyFileBytes + 1, '\0');
    std::size_t size = 0;
    while (size < text.size()) {
        const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected("reading it: " + errno_text(errno));
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    if (size > kMaxKeyFileBytes) {
        return std::unexpected("it holds more than " + std::to_string(kMaxKeyFileBytes) + " bytes");
    }
    text.resize(size);
    return text;
}

std::expected<std::string, std::string> read_private_key_file(const std::string& path, uid_t user) {
    // Non-blocking, so that a FIFO in its place cannot hold install; no controlling
    // terminal from a device.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    if (!file) {
        if (errno == ELOOP) return std::unexpected(std::string("the file is a symbolic link; name the file itself"));
        return std::unexpected("the file cannot be opened: " + errno_text(errno));
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return std::unexpected("fstat: " + errno_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("the file is not a regular file"));
    if (st.st_uid != user && st.st_uid != 0) {
        return std::unexpected("the file is owned by uid " + std::to_string(st.st_uid) +
                               ", neither by this user nor by root");
    }
    if ((st.st_mode & 077) != 0) {
        return std::unexpected("others may read or change the file (mode " + std::to_string((st.st_mode >> 6) & 7) +
                               std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) +
                               "); make it readable by its owner only (chmod 600)");
    }
    return read_key_stream(file.get());
}

}  // namespace orvik
