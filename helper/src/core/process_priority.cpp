/*
 * Walks a snapshot of all processes and sets the priority class of each one whose executable name
 * matches. Every Windows call goes through the ProcessApi passed in, including the closing of
 * handles. The outcome for a single process goes to the log, while the returned text is empty as
 * soon as one process was set.
 */
#include "core/process_priority.h"

#include <string_view>
#include <utility>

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
    ApiHandle(const ProcessApi& api, HANDLE handle) : api_(api), handle_(handle) {}
    // A copy would close the same handle a second time.
    ApiHandle(const ApiHandle&) = delete;
    ApiHandle& operator=(const ApiHandle&) = delete;
    ~ApiHandle() {
        if (valid()) api_.close(handle_);
    }
    // Both failure values count: OpenProcess returns null, CreateToolhelp32Snapshot returns
    // INVALID_HANDLE_VALUE.
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    // Held by reference, so the table must outlive the handle.
    const ProcessApi& api_;
    HANDLE handle_;
};

// Sets one matching process; true when its class was set. Logs one line either way.
bool set_one(const ProcessApi& api, DWORD pid, const std::string& name, DWORD priority_class, bool enable) {
    const ApiHandle process(api, api.open_for_set_information(pid));
    if (!process.valid()) {
        push_log(texts::open_process_failed(pid, windows_error_text(api.last_error())));
        return false;
    }
    if (!api.set_priority_class(process.get(), priority_class)) {
        // The error code is read before anything else runs; `process` is closed only on return, so
        // that call cannot overwrite it.
        push_log(texts::set_priority_failed(name, windows_error_text(api.last_error())));
        return false;
    }
    push_log(texts::priority_set(name, pid, enable));
    return true;
}

}  // namespace

const ProcessApi& windows_process_api() {
    static const ProcessApi api{
        [] { return CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0); },
        [](HANDLE snapshot, PROCESSENTRY32W* entry) { return Process32FirstW(snapshot, entry); },
        [](HANDLE snapshot, PROCESSENTRY32W* entry) { return Process32NextW(snapshot, entry); },
        [](DWORD pid) { return OpenProcess(PROCESS_SET_INFORMATION, FALSE, pid); },
        [](HANDLE process, DWORD priority_class) { return SetPriorityClass(process, priority_class); },
        [](HANDLE handle) { CloseHandle(handle); },
        [] { return GetLastError(); },
    };
    return api;
}

std::string set_process_priority_with(const ProcessApi& api, const std::string& process_name, bool enable) {
    const DWORD priority_class = enable ? ABOVE_NORMAL_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS;
    const ApiHandle snapshot(api, api.create_snapshot());
    if (!snapshot.valid()) return texts::snapshot_failed(windows_error_text(api.last_error()));

    bool changed = false;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = api.first(snapshot.get(), &entry); more; more = api.next(snapshot.get(), &entry)) {
        // Spans the whole array, terminator or not; decode_process_name finds the end.
        const std::wstring_view field(entry.szExeFile, sizeof entry.szExeFile / sizeof entry.szExeFile[0]);
        if (!process_name_matches(decode_process_name(field), process_name)) continue;
        // set_one stands on the left so that it runs for every match. With `changed ||` first, the
        // second of two processes with the same name would be skipped once the first was set.
        changed = set_one(api, entry.th32ProcessID, process_name, priority_class, enable) || changed;
    }
    if (changed) return {};
    // Also the answer when processes matched but none could be set; the reasons are then in the
    // log.
    return texts::process_not_found(process_name);
}

std::string set_process_priority(std::string process_name, bool enable) {
    return set_process_priority_with(windows_process_api(), process_name, enable);
}

}  // namespace orvik
