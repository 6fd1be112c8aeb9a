/*
 * Sets the priority class of every running process whose name matches the one asked for. One
 * snapshot is walked from first to last entry, and each match is opened, set and closed before the
 * next is read. Results leave by two routes: what happened to each process goes to the output log,
 * while the returned string is empty on success and otherwise tells why nothing was changed. All
 * Windows calls pass through the ProcessApi given, which must outlive the call.
 */
#include "core/windows/process_priority.h"

#include <string_view>

#include "core/core_operations.h"
#include "core/failure_texts.h"
#include "core/output_log.h"
#include "core/process_name.h"
#include "support/win_error_text.h"

namespace orvik {
namespace {

// Closes through the API, so that fake handles never reach CloseHandle.
class ApiHandle {
public:
    ApiHandle(ProcessApi& api, HANDLE handle) : api_(api), handle_(handle) {}
    // A copy would close the same handle a second time.
    ApiHandle(const ApiHandle&) = delete;
    ApiHandle& operator=(const ApiHandle&) = delete;
    ~ApiHandle() { api_.close(handle_); }
    HANDLE get() const { return handle_; }

private:
    ProcessApi& api_;
    HANDLE handle_;
};

// Sets one matching process; true when its class was set. Logs one line either way.
bool set_one(ProcessApi& api, DWORD pid, const std::string& name, DWORD priority_class, bool enable) {
    const auto opened = api.open_for_set_information(pid);
    if (!opened) {
        push_log(texts::open_process_failed(pid, windows_error_text(opened.error())));
        return false;
    }
    // Created only once the open succeeded, so the handle is closed on both returns below and a
    // refused open closes nothing.
    const ApiHandle process(api, *opened);
    if (const auto set = api.set_priority_class(process.get(), priority_class); !set) {
        push_log(texts::set_priority_failed(name, windows_error_text(set.error())));
        return false;
    }
    push_log(texts::priority_set(name, pid, enable));
    return true;
}

class SystemProcessApi final : public ProcessApi {
public:
    std::expected<HANDLE, DWORD> create_snapshot() override {
        const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        // A failed snapshot is INVALID_HANDLE_VALUE, whereas a failed OpenProcess is null, so the
        // two checks differ.
        if (snapshot == INVALID_HANDLE_VALUE) return std::unexpected(GetLastError());
        return snapshot;
    }
    bool first_process(HANDLE snapshot, PROCESSENTRY32W& entry) override {
        return Process32FirstW(snapshot, &entry) != FALSE;
    }
    bool next_process(HANDLE snapshot, PROCESSENTRY32W& entry) override {
        return Process32NextW(snapshot, &entry) != FALSE;
    }
    std::expected<HANDLE, DWORD> open_for_set_information(DWORD pid) override {
        const HANDLE process = OpenProcess(PROCESS_SET_INFORMATION, FALSE, pid);
        if (process == nullptr) return std::unexpected(GetLastError());
        return process;
    }
    std::expected<void, DWORD> set_priority_class(HANDLE process, DWORD priority_class) override {
        if (!SetPriorityClass(process, priority_class)) return std::unexpected(GetLastError());
        return {};
    }
    void close(HANDLE handle) override { CloseHandle(handle); }
};

}  // namespace

ProcessApi& system_process_api() {
    // Built on the first call and shared from then on; it has no fields, so callers share no state
    // through it.
    static SystemProcessApi api;
    return api;
}

std::string set_process_priority_with(ProcessApi& api, const std::string& process_name, bool enable) {
    const DWORD priority_class = enable ? ABOVE_NORMAL_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS;
    const auto opened = api.create_snapshot();
    // Returned to the caller without a log line.
    if (!opened) return texts::snapshot_failed(windows_error_text(opened.error()));
    const ApiHandle snapshot(api, *opened);

    bool changed = false;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    // A failed step reads the same as the end of the list, so the walk just stops there.
    for (bool more = api.first_process(snapshot.get(), entry); more; more = api.next_process(snapshot.get(), entry)) {
        // The view spans the whole array, the NUL and whatever follows it included;
        // decode_process_name is left to find the name in it.
        const std::wstring_view field(entry.szExeFile, sizeof entry.szExeFile / sizeof entry.szExeFile[0]);
        if (!process_name_matches(decode_process_name(field), process_name)) continue;
        // set_one stands on the left of || so that it runs for every match. The other way round,
        // the first success would keep later matches from being tried.
        changed = set_one(api, entry.th32ProcessID, process_name, priority_class, enable) || changed;
    }
    // One success is enough for an empty answer, even if other matches failed. When every match
    // failed the answer is "not found", as if there had been none, and only the log shows the
    // difference.
    if (changed) return {};
    return texts::process_not_found(process_name);
}

std::string set_process_priority(std::string process_name, bool enable) {
    return set_process_priority_with(system_process_api(), process_name, enable);
}

}  // namespace orvik
