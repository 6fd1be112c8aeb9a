#pragma once
// The integrity check in front of every core start on Linux. What runs as root must be
// the bytes that were hashed, whatever anyone else does to the path, the file, its
// folders or its file system meanwhile. The file is opened once and everything after
// goes through that descriptor:
//   direct       nobody but root can change the inode and nobody holds it open for
//                writing: it is hashed and run as it is;
//   sealed copy  otherwise it is copied, while hashed, into a sealed memory file, which
//                is what runs.
#include <sys/stat.h>

#include <expected>
#include <string>
#include <string_view>

#include "core/linux/unique_fd.h"

namespace orvik {

enum class CoreRoute { direct, sealed };

struct VerifiedCore {
    std::string path;  // as the request gave it: the core's argv[0]
    UniqueFd exec;     // what the child runs (execveat with AT_EMPTY_PATH)
    CoreRoute route = CoreRoute::direct;
};

// Whether only root can change the file behind `fd` (described by `st`): owned by root,
// no group or other write bit, no access-list entry granting write to another, on a
// local disk file system (not FUSE, NFS, CIFS, 9P and the like, whose server may answer
// a second read differently).
bool only_root_can_change(int fd, const struct stat& st);

// Whether nobody holds the file open for writing (a descriptor opened before it became
// root's, say), by a read lease on `fd`, opened read-only. Held until `fd` is closed:
// meanwhile an open for writing, even root's, waits.
bool held_against_writers(int fd);

// Opens, judges, hashes (and copies) and compares with `expected_digest`. The failure
// text is "Failed to open file: " or "Failed to calculate SHA256: " with the errno text,
// the refusal of a file that is not an ELF executable, or the mismatch message. Logs
// nothing.
std::expected<VerifiedCore, std::string> verify_core(std::string path, std::string_view expected_digest);

// The same against EXPECTED_CORE_SHA256.
std::expected<VerifiedCore, std::string> verify_core(std::string path);

// The refusal of a file whose first bytes are not an ELF header.
std::string not_elf_text();

}  // namespace orvik
