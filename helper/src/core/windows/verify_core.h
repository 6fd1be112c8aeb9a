#pragma once
// The integrity check in front of every core start: the file named by the request is
// opened so that nobody may change it, locked, hashed and compared with the pinned
// digest; only a file that passes is handed, still open and locked, to the launcher.
#include <windows.h>

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "core/windows/core_calls.h"
#include "support/win_handle.h"

namespace orvik {

// A shared lock over the whole file, released (UnlockFile, failure ignored) on drop.
class WholeFileLock {
public:
    WholeFileLock() = default;
    explicit WholeFileLock(HANDLE file) : file_(file) {}
    WholeFileLock(WholeFileLock&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
    WholeFileLock& operator=(WholeFileLock&& other) noexcept {
        if (this != &other) {
            unlock();
            file_ = std::exchange(other.file_, nullptr);
        }
        return *this;
    }
    ~WholeFileLock() { unlock(); }

private:
    void unlock() {
        if (file_ != nullptr) UnlockFile(file_, 0, 0, MAXDWORD, MAXDWORD);
        file_ = nullptr;
    }
    HANDLE file_ = nullptr;
};

struct VerifiedCoreFile {
    std::string path;         // as the request gave it
    std::wstring final_path;  // what the handle resolved to ("\\?\C:\..."): the one to launch
    // Every folder above final_path, held without delete sharing: none can be renamed
    // or removed until the launch has been decided.
    std::vector<OwnedHandle> folders;
    OwnedHandle file;    // read-only, shared for reading only
    WholeFileLock lock;  // declared last: released before the handle is closed
};

// Opens, locks, hashes and compares. The failure text is one of "Failed to open file: ",
// "Failed to lock file: ", "Failed to calculate SHA256: " (each with the I/O error text)
// the mismatch message naming both digests, or, for a file that someone other than an
// administrator could change (it, or a folder above it), the refusal naming why. A path that is not a local file
// (remote, a device, a pipe) fails to open with ERROR_BAD_PATHNAME, remote and device forms before anything is opened.
// Logs nothing.
std::expected<VerifiedCoreFile, std::string> verify_core_executable(std::string path, CoreCalls& calls);

// Lower-case hex SHA-256 of the file from its current position (the start) to its end,
// or the Windows error code of the read that failed. The next block is read while the
// current one is hashed.
std::expected<std::string, DWORD> sha256_hex_of_file(HANDLE file);

}  // namespace orvik
