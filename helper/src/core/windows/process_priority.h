#pragma once
// Raising a named process to above-normal priority, or returning it to normal. The
// Windows calls sit behind a thin interface so that the failure paths, which Wine
// cannot produce (it has no access checks), are tested against a recording fake:
// Windows refuses OpenProcess for a protected process or another user's with
// ERROR_ACCESS_DENIED, and SetPriorityClass where the handle lacks the right.
#include <windows.h>
#include <tlhelp32.h>

#include <expected>
#include <string>

namespace orvik {

class ProcessApi {
public:
    virtual ~ProcessApi() = default;
    // CreateToolhelp32Snapshot of all processes.
    virtual std::expected<HANDLE, DWORD> create_snapshot() = 0;
    // Process32FirstW, Process32NextW: false at the end of the list (or on failure).
    virtual bool first_process(HANDLE snapshot, PROCESSENTRY32W& entry) = 0;
    virtual bool next_process(HANDLE snapshot, PROCESSENTRY32W& entry) = 0;
    // OpenProcess with PROCESS_SET_INFORMATION, not inherited.
    virtual std::expected<HANDLE, DWORD> open_for_set_information(DWORD pid) = 0;
    // SetPriorityClass.
    virtual std::expected<void, DWORD> set_priority_class(HANDLE process, DWORD priority_class) = 0;
    // CloseHandle.
    virtual void close(HANDLE handle) = 0;
};

// The real calls.
ProcessApi& system_process_api();

// set_process_priority (core_operations.h) over a given API.
std::string set_process_priority_with(ProcessApi& api, const std::string& process_name, bool enable);

}  // namespace orvik
