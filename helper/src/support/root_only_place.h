#pragma once
// Whether a program lies where only root can change it, now and after a reboot: what
// runs as root from there (helper itself, the core, what either reads beside itself)
// is then root's choice alone.
//   - the file and every folder above it are owned by root and writable by no group or
//     other user, sticky or not (a sticky folder lets anyone add a name that a reboot,
//     or the folder's cleaner, frees again), with no access-list entry that grants
//     write to another;
//   - it lies on a local disk file system (ext2/3/4, XFS, Btrfs, F2FS): not a tmpfs or
//     ramfs (emptied at boot: whoever comes first fills the path again), not a user's
//     mount (FUSE, network file systems), not a loop device (its image's owner rewrites
//     the blocks beneath root's files);
//   - not below /tmp, /var/tmp, /dev/shm, /run/user, /media or /run/media, which are
//     emptied at boot or where users' media are mounted.
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

// Why the file open on `fd` does not lie in such a place (one line naming the path and
// the reason), or nothing when it does. The file's own path is the one the kernel names
// for the descriptor, so links on the way there do not matter.
std::optional<std::string> root_only_place_problem(int fd);

// The same for the file at the absolute path `path`.
std::optional<std::string> root_only_place_problem(const std::string& path);

// The folder of the list above that `path` (absolute, without "." or "..") lies below,
// or nothing.
std::optional<std::string_view> refused_area(std::string_view path);

}  // namespace orvik
