#include "service/linux/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "service/linux/write_all.h"
#include "support/errno_text.h"
#include "support/unique_fd.h"

namespace orvik {
namespace {

std::unexpected<std::string> failure(const char* call, const std::string& path, int error = errno) {
    return std::unexpected(std::string(call) + " " + path + ": " + errno_text(error));
}

std::expected<void, std::string> sync_directory(const std::string& dir) {
    const UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d) return failure("open", dir);
    if (::fsync(d.get()) != 0) return failure("fsync", dir);
    return {};
}

// The temporary file, filled and synced; on failure it is removed again.
std::expected<void, std::string> fill_temporary(const std::string& temp, int fd, std::string_view bytes, mode_t mode) {
    const char* call = nullptr;
    if (::fchown(fd, 0, 0) != 0) call = "fchown";
    else if (::fchmod(fd, mode) != 0) call = "fchmod";
    else if (!write_all(fd, bytes)) call = "write";
    else if (::fsync(fd) != 0) call = "fsync";
    if (call == nullptr) return {};
    const int error = errno;
    ::unlink(temp.c_str());
    return failure(call, temp, error);
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::string& dir, std::string_view name,
                                                       std::string_view bytes, mode_t mode) {
    const std::string path = dir + "/" + std::string(name);
    std::string temp = dir + "/." + std::string(name) + ".XXXXXX";
    const UniqueFd file(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600 from the start
    if (!file) return failure("mkostemp", temp);
    if (auto filled = fill_temporary(temp, file.get(), bytes, mode); !filled) return filled;
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return failure("rename", path, error);
    }
    return sync_directory(dir);
}

std::expected<bool, std::string> remove_file_durably(const std::string& dir, std::string_view name) {
    const std::string path = dir + "/" + std::string(name);
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return false;
        return failure("unlink", path);
    }
    if (auto synced = sync_directory(dir); !synced) return std::unexpected(synced.error());
    return true;
}

std::expected<void, std::string> ensure_root_directory(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return failure("mkdir", path);
    const UniqueFd d(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!d) return failure("open", path);
    // An existing folder is tightened too: the key must never sit where others can look.
    if (::fchown(d.get(), 0, 0) != 0) return failure("fchown", path);
    if (::fchmod(d.get(), mode) != 0) return failure("fchmod", path);
    return {};
}

}  // namespace orvik
