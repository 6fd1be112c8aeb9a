#include "support/root_only_place.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "support/errno_text.h"
#include "support/unique_fd.h"

namespace orvik {
namespace {

constexpr std::array<std::string_view, 6> kRefusedAreas = {"/tmp",      "/var/tmp", "/dev/shm",
                                                           "/run/user", "/media",   "/run/media"};
constexpr unsigned kLoopMajor = 7;

// The POSIX access list as the kernel stores it: a version word, then entries of tag,
// permissions and id (little-endian, as the kernel writes it on every platform).
// Unreadable counts as granting.
bool access_list_grants_write(int fd) {
    constexpr std::uint16_t kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kOther = 0x20, kWrite = 0x02;
    std::array<unsigned char, 4 + 8 * 128> raw{};
    const ssize_t n = fgetxattr(fd, "system.posix_acl_access", raw.data(), raw.size());
    if (n < 0) return !(errno == ENODATA || errno == ENOTSUP);
    const auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(raw[at] | raw[at + 1] << 8); };
    const auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(raw[at] | raw[at + 1] << 8 | raw[at + 2] << 16) |
               static_cast<std::uint32_t>(raw[at + 3]) << 24;
    };
    for (std::size_t at = 4; at + 8 <= static_cast<std::size_t>(n); at += 8) {
        const std::uint16_t tag = u16(at), perm = u16(at + 2);
        if ((perm & kWrite) == 0) continue;
        // The mask is not applied: a later chmod may widen it.
        if ((tag == kUser && u32(at + 4) != 0) || tag == kGroupObj || tag == kGroup || tag == kOther) return true;
    }
    return false;
}

// One entry on the way: the file itself or a folder above it, open on `fd`.
std::optional<std::string> entry_problem(int fd, const std::string& path) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return "stat " + path + ": " + errno_text(errno);
    if (st.st_uid != 0) return path + " is owned by uid " + std::to_string(st.st_uid) + ", not root";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
        return path + " is writable by group or others" +
               (sticky ? std::string(" (sticky: anyone may add a name there)") : std::string());
    }
    if (access_list_grants_write(fd)) return path + " has an access-list entry that lets another user write";
    return std::nullopt;
}

std::optional<std::string> file_system_problem(int fd, const std::string& path) {
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return "statfs " + path + ": " + errno_text(errno);
    switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC: return std::nullopt;
        case TMPFS_MAGIC:
        case RAMFS_MAGIC: return path + " lies on a tmpfs, which is emptied at boot: anyone may fill the path again";
        default:
            return path + " lies on a file system that is not a local disk (type 0x" +
                   [](unsigned long type) {
                       std::ostringstream hex;
                       hex << std::hex << type;
                       return hex.str();
                   }(static_cast<unsigned long>(fs.f_type)) +
                   "): its owner or server may change the files beneath root";
    }
}

bool sysfs_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A loop device, a partition of one, or a mapping straight over one. Btrfs reports an
// anonymous device: its mount's source names the device instead.
bool on_loop_device(dev_t device, std::string_view source) {
    if (source.starts_with("/dev/loop")) return true;
    if (major(device) == kLoopMajor) return true;
    const std::string block = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    if (sysfs_exists(block + "/loop") || sysfs_exists(block + "/../loop")) return true;
    const UniqueDir slaves(opendir((block + "/slaves").c_str()));
    if (!slaves) return false;
    for (const dirent* entry = readdir(slaves.get()); entry != nullptr; entry = readdir(slaves.get())) {
        if (std::string_view(entry->d_name).starts_with("loop")) return true;
    }
    return false;
}

// The source field of the mount that holds `fd` (from its mount id), or empty.
std::string mount_source(int fd) {
    struct statx stx {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &stx) != 0 || (stx.stx_mask & STATX_MNT_ID) == 0) return {};
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::uint64_t id = 0;
        if (!(fields >> id) || id != stx.stx_mnt_id) continue;
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) return {};
        std::istringstream rest(line.substr(dash + 3));
        std::string type, source;
        rest >> type >> source;
        return source;
    }
    return {};
}

std::optional<std::string> own_path(int fd) {
    std::string path(4096, '\0');
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return std::nullopt;
    path.resize(static_cast<std::size_t>(n));
    if (!path.starts_with("/") || path.ends_with(" (deleted)")) return std::nullopt;
    return path;
}

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Each folder above `path`, up to /, opened without following a link.
std::optional<std::string> folders_problem(const std::string& path) {
    for (std::string folder = parent_of(path);; folder = parent_of(folder)) {
        const UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return "open " + folder + ": " + errno_text(errno);
        if (auto problem = entry_problem(fd.get(), folder)) return problem;
        if (folder == "/") return std::nullopt;
    }
}

}  // namespace

std::optional<std::string_view> refused_area(std::string_view path) {
    for (const std::string_view area : kRefusedAreas) {
        if (path.starts_with(area) && (path.size() == area.size() || path[area.size()] == '/')) return area;
    }
    return std::nullopt;
}

std::optional<std::string> root_only_place_problem(int fd) {
    const auto path = own_path(fd);
    if (!path) return "the file's own path cannot be told (/proc/self/fd/" + std::to_string(fd) + ")";
    if (const auto area = refused_area(*path)) {
        return *path + " lies below " + std::string(*area) + ", which is emptied at boot or holds users' mounts";
    }
    if (auto problem = file_system_problem(fd, *path)) return problem;
    struct stat st {};
    if (fstat(fd, &st) != 0) return "stat " + *path + ": " + errno_text(errno);
    if (on_loop_device(st.st_dev, mount_source(fd))) {
        return *path + " lies on a loop device, whose image's owner may rewrite the blocks beneath root's files";
    }
    if (auto problem = entry_problem(fd, *path)) return problem;
    return folders_problem(*path);
}

std::optional<std::string> root_only_place_problem(const std::string& path) {
    if (!path.starts_with("/")) return path + " is not an absolute path";
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return "open " + path + ": " + errno_text(errno);
    return root_only_place_problem(fd.get());
}

}  // namespace orvik
