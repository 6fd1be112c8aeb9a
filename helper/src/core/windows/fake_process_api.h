/*
 * Stands in for the process list and the priority calls, so that refusals can be staged without
 * real processes. A test fills `processes`, runs the code under test and then reads `calls`, where
 * each call is logged before its outcome is decided. The walk over the list goes through one
 * shared cursor, so the fake supports a single walk at a time.
 */
#pragma once
// A recording fake of the priority control's Windows calls: a process list of its own,
// every call logged under its Win32 name, refusals where the test puts them.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/windows/process_priority.h"

namespace orvik::testing {

class FakeProcessApi final : public ProcessApi {
public:
    struct Process {
        DWORD pid;
        std::wstring name;
        // False makes open_for_set_information refuse this process with ERROR_ACCESS_DENIED.
        bool can_open = true;
        // False lets the open succeed but makes set_priority_class fail with
        // ERROR_INVALID_PARAMETER.
        bool can_set = true;
    };
    std::vector<Process> processes;
    bool snapshot_fails = false;  // with ERROR_NOT_ENOUGH_MEMORY
    std::vector<std::string> calls;

    // Appears in the log in decimal, as "CloseHandle 256"; a listed process with pid 256 would be
    // logged the same way.
    static HANDLE snapshot_handle() { return reinterpret_cast<HANDLE>(0x100); }

    std::expected<HANDLE, DWORD> create_snapshot() override {
        calls.push_back("CreateToolhelp32Snapshot");
        if (snapshot_fails) return std::unexpected(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        next_entry_ = 0;
        return snapshot_handle();
    }
    bool first_process(HANDLE, PROCESSENTRY32W& entry) override {
        // The size is logged so that a test can see that the caller filled in dwSize before the
        // first call, as the real function requires.
        calls.push_back("Process32FirstW " + std::to_string(entry.dwSize));
        next_entry_ = 0;
        return fill(entry);
    }
    bool next_process(HANDLE, PROCESSENTRY32W& entry) override {
        calls.push_back("Process32NextW");
        return fill(entry);
    }
    // Process handles are the process ids.
    std::expected<HANDLE, DWORD> open_for_set_information(DWORD pid) override {
        calls.push_back("OpenProcess " + std::to_string(pid));
        for (const Process& p : processes) {
            if (p.pid == pid && p.can_open) return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(pid));
        }
        // A pid that is not in the list gets the same refusal as one with can_open false.
        return std::unexpected(static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    std::expected<void, DWORD> set_priority_class(HANDLE process, DWORD priority_class) override {
        // Undoes the cast made in open_for_set_information to get the pid back.
        const DWORD pid = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(process));
        calls.push_back("SetPriorityClass " + std::to_string(pid) + " " + std::to_string(priority_class));
        for (const Process& p : processes) {
            if (p.pid == pid && p.can_set) return {};
        }
        return std::unexpected(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    void close(HANDLE handle) override {
        // Only logs, since these handle values name no real object.
        calls.push_back("CloseHandle " + std::to_string(reinterpret_cast<std::uintptr_t>(handle)));
    }

private:
    // Copies the process under the cursor into the entry and moves on; false once the list is used
    // up, at once if it is empty.
    bool fill(PROCESSENTRY32W& entry) {
        if (next_entry_ == processes.size()) return false;  // ERROR_NO_MORE_FILES
        const Process& p = processes[next_entry_++];
        entry.th32ProcessID = p.pid;
        // The caller reuses one entry for the whole walk, so the array is cleared to keep the tail
        // of a longer name from showing behind a shorter one. A name must fit in szExeFile.
        std::fill(std::begin(entry.szExeFile), std::end(entry.szExeFile), L'\0');
        std::copy(p.name.begin(), p.name.end(), entry.szExeFile);
        return true;
    }

    std::size_t next_entry_ = 0;
};

}  // namespace orvik::testing
