/*
 * Opens the core's executable, locks it and compares its SHA-256 with the expected digest. All
 * steps work on one handle, which the result carries on together with the lock, so the file that
 * was hashed is the file that stays held. Each failing step returns its own text.
 */
#include "core/verify_core.h"

#include <string_view>

#include "core/digest_stream.h"
#include "core/expected_core_sha256.h"
#include "core/failure_texts.h"
#include "support/utf16.h"
#include "support/win_error_text.h"

namespace orvik {
namespace {

std::expected<OwnedHandle, DWORD> open_read_only(const std::string& path) {
    const std::wstring wide = utf8_to_utf16<wchar_t>(path);
    // An embedded NUL would make Windows open a shorter path than the one verified.
    if (wide.find(L'\0') != std::wstring::npos) return std::unexpected(DWORD{ERROR_INVALID_NAME});
    // Readers only: nobody may write, rename or delete the file while it is held.
    OwnedHandle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::unexpected(GetLastError());
    return file;
}

// Waits without limit while another holder has an exclusive lock.
std::expected<WholeFileLock, DWORD> lock_shared(HANDLE file) {
    // Lets the wait below depend on this request alone.
    OwnedHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!event) return std::unexpected(GetLastError());
    // The zeroed offset with the maximum length in both halves covers the whole file.
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    // Flags of 0 ask for a shared lock and for waiting instead of failing at once.
    if (!LockFileEx(file, 0, 0, MAXDWORD, MAXDWORD, &overlapped)) {
        const DWORD error = GetLastError();
        DWORD ignored = 0;
        if (error != ERROR_IO_PENDING) return std::unexpected(error);
        // `overlapped` and its event live on this stack frame, so the function must not return
        // before the pending request has ended.
        if (!GetOverlappedResult(file, &overlapped, &ignored, TRUE)) return std::unexpected(GetLastError());
    }
    return WholeFileLock(file);
}

}  // namespace

std::expected<std::string, DWORD> sha256_hex_of_file(HANDLE file) {
    // Reads from the handle's current position and moves it: a handle already at the end would
    // give the digest of no bytes. A successful read of 0 bytes marks the end of the file.
    return sha256_hex_of_reads([file](std::span<std::uint8_t> buffer) -> std::expected<std::size_t, DWORD> {
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            return std::unexpected(GetLastError());
        }
        return got;
    });
}

std::expected<VerifiedCoreFile, std::string> verify_core_executable(std::string path) {
    auto file = open_read_only(path);
    if (!file) return std::unexpected(texts::open_failed(io_error_text(file.error())));
    auto lock = lock_shared(file->get());
    if (!lock) return std::unexpected(texts::lock_failed(io_error_text(lock.error())));
    // Handle and lock move into the result before hashing, so from here on an early return gives
    // both up together.
    VerifiedCoreFile verified{std::move(path), std::move(*file), std::move(*lock)};

    const auto digest = sha256_hex_of_file(verified.file.get());
    if (!digest) return std::unexpected(texts::hash_failed(io_error_text(digest.error())));
    // A plain text comparison, so both digests must use the same letter case.
    if (*digest != EXPECTED_CORE_SHA256) {
        return std::unexpected(texts::digest_mismatch(*digest, EXPECTED_CORE_SHA256));
    }
    return verified;
}

}  // namespace orvik
