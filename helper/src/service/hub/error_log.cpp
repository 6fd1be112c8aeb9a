/*
 * Turns a clock reading and a message into one log line and, on Windows, appends it to a file in
 * the temporary directory. The directory and the clock come in through ErrorLogSources, so the
 * writer itself asks the system for neither. A failure at any step just ends the write, as there
 * is nowhere left to report it.
 */
#include "service/hub/error_log.h"

#ifdef _WIN32
#include <windows.h>

#include <memory>

#include "support/utf16.h"
#endif

namespace orvik {

namespace {
constexpr std::uint64_t kFiletimeTicksPerSecond = 10'000'000;
// 369 years with 89 leap days are 134,774 days of 86,400 seconds.
constexpr std::uint64_t kSecondsFrom1601To1970 = 11'644'473'600;
}  // namespace

std::uint64_t filetime_to_unix_seconds(std::uint64_t filetime) {
    const std::uint64_t seconds = filetime / kFiletimeTicksPerSecond;
    // The comparison comes first because the unsigned subtraction would wrap for a clock set
    // before 1970.
    return seconds < kSecondsFrom1601To1970 ? 0 : seconds - kSecondsFrom1601To1970;
}

std::string format_error_log_line(std::uint64_t unix_seconds, std::string_view message) {
    std::string line = "[" + std::to_string(unix_seconds) + "] service error: ";
    line.append(message);
    line.push_back('\n');
    return line;
}

#ifdef _WIN32
namespace {

using GetTempPath2WFn = DWORD(WINAPI*)(DWORD, LPWSTR);

// Both system functions share this signature, so one body serves either.
std::optional<std::wstring> temp_directory_from(GetTempPath2WFn get_temp_path) {
    std::wstring path(MAX_PATH + 1, L'\0');
    const DWORD n = get_temp_path(static_cast<DWORD>(path.size()), path.data());
    // 0 means failure. When the buffer is too small the result is the size needed, terminator
    // included, so it is never below the buffer's size; on success it is the length without the
    // terminator, which resize then trims to.
    if (n == 0 || n >= path.size()) return std::nullopt;  // the documented maximum fits
    path.resize(n);
    return path;
}

std::optional<std::wstring> system_temp_directory() {
    // kernel32 is always loaded: looking the export up loads nothing.
    auto* get_temp_path2 = reinterpret_cast<GetTempPath2WFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
    return temp_directory_from(get_temp_path2 != nullptr ? get_temp_path2 : &GetTempPathW);
}

std::uint64_t system_filetime_now() {
    FILETIME ft{};
    GetSystemTimePreciseAsFileTime(&ft);
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

struct FileCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};

}  // namespace

ErrorLogSources system_error_log_sources() { return ErrorLogSources{system_temp_directory, system_filetime_now}; }

void write_service_error_log(std::string_view message) { write_service_error_log(message, system_error_log_sources()); }

void write_service_error_log(std::string_view message, const ErrorLogSources& sources) {
    const std::optional<std::wstring> directory = sources.temp_directory();
    if (!directory) return;
    // Joined without a separator: the directory must already end in one.
    const std::wstring path = *directory + utf8_to_utf16<wchar_t>(ERROR_LOG_FILE_NAME);
    const std::string line = format_error_log_line(filetime_to_unix_seconds(sources.filetime_now()), message);

    // Append-only access: every write lands at the end, nothing is ever truncated.
    HANDLE raw = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return;
    // Wrapped only after the check above: INVALID_HANDLE_VALUE is not null, so the deleter would
    // be run on it.
    const std::unique_ptr<void, FileCloser> file(raw);
    std::size_t done = 0;
    while (done < line.size()) {
        DWORD written = 0;
        // A write may take only part of the line, and the next round goes on from there. A success
        // that wrote nothing counts as failure, or the loop would never end.
        if (!WriteFile(file.get(), line.data() + done, static_cast<DWORD>(line.size() - done), &written, nullptr) ||
            written == 0) {
            return;
        }
        done += written;
    }
}
#endif

}  // namespace orvik
