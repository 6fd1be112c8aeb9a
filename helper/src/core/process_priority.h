#pragma once
// Raising a named process to above-normal priority, or returning it to normal. The
// Windows calls sit behind a table of functions so that the failure paths, which Wine
// cannot produce (it has no access checks), are tested against a recording fake.
#include <windows.h>
#include <tlhelp32.h>

#include <functional>
#include <string>

namespace orvik {

struct ProcessApi {
    std::function<HANDLE()> create_snapshot;  // of all processes
    std::function<BOOL(HANDLE, PROCESSENTRY32W*)> first;
    std::function<BOOL(HANDLE, PROCESSENTRY32W*)> next;
    std::function<HANDLE(DWORD pid)> open_for_set_information;
    std::function<BOOL(HANDLE, DWORD priority_class)> set_priority_class;
    std::function<void(HANDLE)> close;
    std::function<DWORD()> last_error;
};

// CreateToolhelp32Snapshot, Process32FirstW/NextW, OpenProcess, SetPriorityClass,
// CloseHandle, GetLastError.
const ProcessApi& windows_process_api();

// set_process_priority (core_operations.h) over a given API.
std::string set_process_priority_with(const ProcessApi& api, const std::string& process_name, bool enable);

}  // namespace orvik
