#pragma once
// The Windows calls that bind a core start to the verified file, behind a thin
// interface so that the exact sequence (what is opened how, suspended creation, the
// identity comparison, resume or terminate) can be checked against a recording fake.
#include <windows.h>

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "support/admin_only.h"
#include "support/win_handle.h"

namespace orvik {

// Which file a handle refers to: the volume and the file id on it. `extended` tells the
// 128-bit FILE_ID_INFO form from the older BY_HANDLE_FILE_INFORMATION one; identities of
// different forms never compare equal.
struct FileIdentity {
    bool extended = false;
    std::uint64_t volume = 0;
    std::array<std::uint8_t, 16> id{};
    bool operator==(const FileIdentity&) const = default;
};

class CoreCalls {
public:
    virtual ~CoreCalls() = default;
    // CreateFileW for reading, read sharing only, OPEN_EXISTING, and the security
    // quality of service of identification: a pipe server can never impersonate us.
    virtual std::expected<OwnedHandle, DWORD> open_for_reading(const std::wstring& path);
    // CreateFileW of a folder (FILE_FLAG_BACKUP_SEMANTICS) for its attributes and its
    // security, sharing read and write but not delete: while held, nobody can rename or
    // remove it.
    virtual std::expected<OwnedHandle, DWORD> open_folder(const std::wstring& path);
    // GetSecurityInfo: the owner and the access list.
    virtual std::expected<ObjectSecurity, DWORD> security_of(HANDLE object);
    // GetFileType.
    virtual DWORD file_type(HANDLE file);
    // GetFinalPathNameByHandleW, normalized, with the drive letter ("\\?\C:\..."). Links
    // and junctions on the way are resolved, on Windows and under Wine alike.
    virtual std::expected<std::wstring, DWORD> final_path(HANDLE file);
    // CreateProcessW with `application` as the program; handles inherited as the
    // startup information's attribute list names them.
    virtual std::expected<PROCESS_INFORMATION, DWORD> create_process(const std::wstring& application,
                                                                     std::wstring& command_line, DWORD flags,
                                                                     wchar_t* environment, STARTUPINFOEXW& startup);
    // QueryFullProcessImageNameW in the Win32 form.
    virtual std::expected<std::wstring, DWORD> image_name(HANDLE process);
    // CreateFileW for attributes only (no sharing conflict with the verified handle),
    // then identity_of.
    virtual std::expected<FileIdentity, DWORD> identity_of_path(const std::wstring& path);
    // GetFileInformationByHandleEx(FileIdInfo), else GetFileInformationByHandle.
    virtual std::expected<FileIdentity, DWORD> identity_of(HANDLE file);
    // CreateJobObjectW, then SetInformationJobObject: kill on job close, no breakaway.
    virtual std::expected<OwnedHandle, DWORD> create_kill_on_close_job();
    // AssignProcessToJobObject.
    virtual std::expected<void, DWORD> assign_to_job(HANDLE job, HANDLE process);
    // ResumeThread.
    virtual std::expected<void, DWORD> resume_thread(HANDLE thread);
    // TerminateProcess, then WaitForSingleObject without limit; failures ignored.
    virtual void terminate_and_wait(HANDLE process, UINT exit_code);
};

// The real calls.
CoreCalls& system_core_calls();

}  // namespace orvik
