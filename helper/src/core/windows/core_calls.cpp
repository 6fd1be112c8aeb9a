/*
 * Wraps the Windows calls needed to open, identify, start and contain a core process. Failures
 * come back as the GetLastError code inside std::expected, except from file_type and
 * terminate_and_wait, which report none. Two helpers carry the shared work: grown_text for calls
 * that fill a text buffer, and read_identity for telling whether two handles mean the same file.
 */
#include "core/windows/core_calls.h"

#include <cstring>

#include "support/admin_only_windows.h"

namespace orvik {
namespace {

// If the path turns out to be a named pipe, its server may identify the caller but not act as it.
// Without SECURITY_SQOS_PRESENT the level would be ignored.
constexpr DWORD kNoImpersonation = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

// Calls `fill(buffer, size)` with a growing buffer until the text fits.
template <class Fill>
std::expected<std::wstring, DWORD> grown_text(Fill fill) {
    std::wstring text(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(text.size());
        const DWORD result = fill(text.data(), size);
        // `fill` must return 0 only on failure and leave the last error untouched for this read.
        if (result == 0) return std::unexpected(GetLastError());
        // A text that fits is reported without its terminator, so its length is strictly below the
        // buffer size.
        if (result < text.size()) {
            text.resize(result);
            return text;
        }
        // Takes the size asked for when there is one, such as 300 after 260, and otherwise
        // doubles, so each attempt has a larger buffer. The limit of four ends the loop if the
        // text keeps outgrowing it.
        text.resize(result > text.size() ? result : text.size() * 2);
    }
    return std::unexpected(DWORD{ERROR_INSUFFICIENT_BUFFER});
}

std::expected<FileIdentity, DWORD> read_identity(HANDLE file) {
    FILE_ID_INFO info{};
    FileIdentity identity;
    if (GetFileInformationByHandleEx(file, FileIdInfo, &info, sizeof info)) {
        // Records which form the identity has: the extended one uses a 128-bit file id and a
        // 64-bit volume serial number, the fallback below a 64-bit index and a 32-bit serial
        // number.
        identity.extended = true;
        identity.volume = info.VolumeSerialNumber;
        static_assert(sizeof info.FileId == sizeof identity.id);
        std::memcpy(identity.id.data(), &info.FileId, sizeof info.FileId);
        return identity;
    }
    // Before Windows 8 and on some file systems: the 64-bit index.
    BY_HANDLE_FILE_INFORMATION basic{};
    if (!GetFileInformationByHandle(file, &basic)) return std::unexpected(GetLastError());
    identity.volume = basic.dwVolumeSerialNumber;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 2
    // give 0x100000002.
    const std::uint64_t index = (std::uint64_t{basic.nFileIndexHigh} << 32) | basic.nFileIndexLow;
    std::memcpy(identity.id.data(), &index, sizeof index);
    return identity;
}

}  // namespace

std::expected<OwnedHandle, DWORD> CoreCalls::open_for_reading(const std::wstring& path) {
    // Readers only: nobody may write, rename or delete the file while it is held.
    OwnedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | kNoImpersonation, nullptr));
    if (!file) return std::unexpected(GetLastError());
    return file;
}

std::expected<OwnedHandle, DWORD> CoreCalls::open_folder(const std::wstring& path) { return open_held_folder(path); }

std::expected<ObjectSecurity, DWORD> CoreCalls::security_of(HANDLE object) { return read_object_security(object); }

DWORD CoreCalls::file_type(HANDLE file) { return GetFileType(file); }

// Asks the open handle rather than the name, so links in the path used for opening are already
// resolved. The DOS form comes with a "\\?\" prefix.
std::expected<std::wstring, DWORD> CoreCalls::final_path(HANDLE file) {
    return grown_text([file](wchar_t* buffer, DWORD size) {
        // The result counts the terminator only when the buffer was too small.
        return GetFinalPathNameByHandleW(file, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
}

// The command line is not const because CreateProcessW may write into its buffer. The caller must
// close both handles in the result.
std::expected<PROCESS_INFORMATION, DWORD> CoreCalls::create_process(const std::wstring& application,
                                                                    std::wstring& command_line, DWORD flags,
                                                                    wchar_t* environment, STARTUPINFOEXW& startup) {
    PROCESS_INFORMATION created{};
    // Inheritance is on, so the child gets every inheritable handle unless `startup` carries a
    // handle list, which counts only with EXTENDED_STARTUPINFO_PRESENT in `flags`. A wide
    // environment block likewise needs CREATE_UNICODE_ENVIRONMENT.
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, environment, nullptr,
                        &startup.StartupInfo, &created)) {
        return std::unexpected(GetLastError());
    }
    return created;
}

std::expected<std::wstring, DWORD> CoreCalls::image_name(HANDLE process) {
    return grown_text([process](wchar_t* buffer, DWORD size) -> DWORD {
        DWORD length = size;
        if (QueryFullProcessImageNameW(process, 0, buffer, &length)) return length;
        // Twice the size makes grown_text try again with a larger buffer, 260 then 520; on any
        // other error the 0 makes it return the last error, which still stands.
        return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? size * 2 : 0;
    });
}

std::expected<FileIdentity, DWORD> CoreCalls::identity_of_path(const std::wstring& path) {
    // Asks for attributes only and shares everything, so the open does not clash with a holder
    // that denies writing or deleting.
    const OwnedHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       kNoImpersonation, nullptr));
    if (!file) return std::unexpected(GetLastError());
    return read_identity(file.get());
}

std::expected<FileIdentity, DWORD> CoreCalls::identity_of(HANDLE file) { return read_identity(file); }

std::expected<OwnedHandle, DWORD> CoreCalls::create_kill_on_close_job() {
    OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) return std::unexpected(GetLastError());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Closing the last handle to the job ends every process in it, so the returned handle must be
    // kept for as long as the core should run.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return std::unexpected(GetLastError());
    }
    return job;
}

// For a process created suspended, this belongs before resume_thread; otherwise it could run, and
// start children, outside the job.
std::expected<void, DWORD> CoreCalls::assign_to_job(HANDLE job, HANDLE process) {
    if (!AssignProcessToJobObject(job, process)) return std::unexpected(GetLastError());
    return {};
}

std::expected<void, DWORD> CoreCalls::resume_thread(HANDLE thread) {
    // Success returns the previous suspend count, so 1 means the thread now runs; only -1 is a
    // failure.
    if (ResumeThread(thread) == static_cast<DWORD>(-1)) return std::unexpected(GetLastError());
    return {};
}

void CoreCalls::terminate_and_wait(HANDLE process, UINT exit_code) {
    TerminateProcess(process, exit_code);
    // TerminateProcess only starts the ending; after this wait the process is gone. The handle
    // needs SYNCHRONIZE access as well as PROCESS_TERMINATE.
    WaitForSingleObject(process, INFINITE);
}

CoreCalls& system_core_calls() {
    static CoreCalls calls;
    return calls;
}

}  // namespace orvik
