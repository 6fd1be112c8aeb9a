#include "core/windows/verify_core.h"

#include <string_view>

#include "core/expected_core_sha256.h"
#include "core/failure_texts.h"
#include "core/path_form.h"
#include "support/admin_only_windows.h"
#include "support/read_ahead.h"
#include "support/utf16.h"
#include "support/win_error_text.h"

namespace orvik {
namespace {

std::expected<OwnedHandle, DWORD> open_local_file(const std::string& path, CoreCalls& calls) {
    const std::wstring wide = utf8_to_utf16<wchar_t>(path);
    // An embedded NUL would make Windows open a shorter path than the one verified.
    if (wide.find(L'\0') != std::wstring::npos) return std::unexpected(DWORD{ERROR_INVALID_NAME});
    if (!names_local_file(wide)) return std::unexpected(DWORD{ERROR_BAD_PATHNAME});
    auto file = calls.open_for_reading(wide);
    if (!file) return file;
    // A device name that slipped through the text check (a pipe, a console, NUL).
    if (calls.file_type(file->get()) != FILE_TYPE_DISK) return std::unexpected(DWORD{ERROR_BAD_PATHNAME});
    return file;
}

// The path the handle resolved to. Only a drive-letter path names a local file: a
// network drive resolves to "\\?\UNC\...".
std::expected<std::wstring, DWORD> local_final_path(HANDLE file, CoreCalls& calls) {
    auto final = calls.final_path(file);
    if (!final) return final;
    if (!final->starts_with(L"\\\\?\\") || !names_local_file(*final)) return std::unexpected(DWORD{ERROR_BAD_PATHNAME});
    return final;
}

// Opens the folders above the resolved path, the root first, and then makes sure that
// each is the folder of that name and that the file still resolves to the same path: a
// rename between the file's open and a folder's would otherwise go unseen.
std::expected<std::vector<OwnedHandle>, DWORD> hold_folders(HANDLE file, const std::wstring& final_path,
                                                            CoreCalls& calls) {
    std::vector<OwnedHandle> held;
    for (const std::wstring& folder : folders_above(final_path)) {
        auto opened = calls.open_folder(folder);
        if (!opened) return std::unexpected(opened.error());
        auto resolved = calls.final_path(opened->get());
        if (!resolved) return std::unexpected(resolved.error());
        if (*resolved != folder) return std::unexpected(DWORD{ERROR_BAD_PATHNAME});
        held.push_back(std::move(*opened));
    }
    auto again = calls.final_path(file);
    if (!again) return std::unexpected(again.error());
    if (*again != final_path) return std::unexpected(DWORD{ERROR_BAD_PATHNAME});
    return held;
}

// Why someone other than an administrator could change the file or a folder above
// it, read through the handles held; nothing when nobody can.
std::optional<std::string> unprotected_reason_of(const VerifiedCoreFile& file, CoreCalls& calls) {
    const std::vector<std::string> trusted = trusted_sids(true);
    const std::vector<std::wstring> names = folders_above(file.final_path);
    const auto check = [&](HANDLE object, PathLevel level, const std::wstring& name) -> std::optional<std::string> {
        const std::string subject = utf16_to_utf8(std::wstring_view(name)).value_or("(unnamed)");
        const auto security = calls.security_of(object);
        if (!security)
            return "the access list of " + subject + " could not be read: " + io_error_text(security.error());
        return unprotected_reason(*security, level, subject, trusted);
    };
    for (std::size_t i = 0; i < file.folders.size() && i < names.size(); ++i) {
        const PathLevel level = i + 1 == file.folders.size() ? PathLevel::folder : PathLevel::ancestor;
        if (auto reason = check(file.folders[i].get(), level, names[i])) return reason;
    }
    return check(file.file.get(), PathLevel::file, file.final_path);
}

// Waits without limit while another holder has an exclusive lock.
std::expected<WholeFileLock, DWORD> lock_shared(HANDLE file) {
    OwnedHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!event) return std::unexpected(GetLastError());
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    if (!LockFileEx(file, 0, 0, MAXDWORD, MAXDWORD, &overlapped)) {
        const DWORD error = GetLastError();
        DWORD ignored = 0;
        if (error != ERROR_IO_PENDING) return std::unexpected(error);
        if (!GetOverlappedResult(file, &overlapped, &ignored, TRUE)) return std::unexpected(GetLastError());
    }
    return WholeFileLock(file);
}

}  // namespace

std::expected<std::string, DWORD> sha256_hex_of_file(HANDLE file) {
    // The reads run on a thread of their own, ahead of the hashing. Not an overlapped
    // handle: on Windows a read of cached data through one completes before ReadFile
    // returns, so nothing would overlap, and Wine never makes LockFileEx wait on one.
    return sha256_hex_of_reads_ahead([file](std::span<std::uint8_t> buffer) -> std::expected<std::size_t, DWORD> {
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            return std::unexpected(GetLastError());
        }
        return got;
    });
}

std::expected<VerifiedCoreFile, std::string> verify_core_executable(std::string path, CoreCalls& calls) {
    auto file = open_local_file(path, calls);
    if (!file) return std::unexpected(texts::open_failed(io_error_text(file.error())));
    auto final_path = local_final_path(file->get(), calls);
    if (!final_path) return std::unexpected(texts::open_failed(io_error_text(final_path.error())));
    auto folders = hold_folders(file->get(), *final_path, calls);
    if (!folders) return std::unexpected(texts::open_failed(io_error_text(folders.error())));
    auto lock = lock_shared(file->get());
    if (!lock) return std::unexpected(texts::lock_failed(io_error_text(lock.error())));
    VerifiedCoreFile verified{std::move(path), std::move(*final_path), std::move(*folders), std::move(*file),
                              std::move(*lock)};

    const auto digest = sha256_hex_of_file(verified.file.get());
    if (!digest) return std::unexpected(texts::hash_failed(io_error_text(digest.error())));
    if (*digest != EXPECTED_CORE_SHA256) {
        return std::unexpected(texts::digest_mismatch(*digest, EXPECTED_CORE_SHA256));
    }
    // The digest covers the .exe alone: the DLLs and files it finds beside itself are
    // only as safe as the folders that hold them.
    if (auto reason = unprotected_reason_of(verified, calls)) {
        return std::unexpected(texts::core_unprotected(verified.path, *reason));
    }
    return verified;
}

}  // namespace orvik
