#include "core/windows/core_test_support.h"

#include <tlhelp32.h>

#include <atomic>
#include <thread>

#include "core/core_operations.h"
#include "core/output_log.h"
#include "core/process_name.h"
#include "support/utf16.h"

namespace orvik::testing {
namespace {

std::atomic<int> counter{0};

std::wstring unique_name(std::wstring_view prefix) {
    return std::wstring(prefix) + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(counter++);
}

std::string marker_text() { return "--- test marker " + std::to_string(GetCurrentProcessId()) + " ---"; }

}  // namespace

std::string utf8(std::wstring_view text) { return *utf16_to_utf8(text); }
std::wstring wide(std::string_view text) { return utf8_to_utf16<wchar_t>(text); }

std::wstring program_directory() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

ScratchDirectory::ScratchDirectory() {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    // The process id alone repeats: Wine reuses ids, and a test that was killed leaves its
    // directory behind. The counter of this moment makes the name a new one.
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    path_ = std::wstring(temp) + unique_name(L"orvik_core_test_") + L"_" + std::to_wstring(now.QuadPart) + L"\\";
    CreateDirectoryW(path_.c_str(), nullptr);
}

ScratchDirectory::~ScratchDirectory() {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((path_ + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            DeleteFileW((path_ + found.cFileName).c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(path_.c_str());
}

std::wstring sample_core_path() { return program_directory() + L"sample_core.exe"; }

std::wstring copy_of_sample_core(const ScratchDirectory& dir) {
    const std::wstring copy = dir.file(unique_name(L"core_") + L".exe");
    CopyFileW(sample_core_path().c_str(), copy.c_str(), FALSE);
    return copy;
}

void write_file(const std::wstring& path, std::string_view bytes) {
    OwnedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string read_file(const std::wstring& path) {
    OwnedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    return bytes;
}

Child spawn(const std::wstring& program, const std::wstring& arguments) {
    std::wstring line = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &created)) {
        return {};
    }
    CloseHandle(created.hThread);
    return {OwnedHandle(created.hProcess), created.dwProcessId};
}

void terminate(const Child& child) {
    if (!child.process) return;
    TerminateProcess(child.process.get(), 1);
    WaitForSingleObject(child.process.get(), 10000);
}

std::vector<DWORD> pids_named(const std::wstring& name) {
    std::vector<DWORD> pids;
    OwnedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (process_name_matches(decode_process_name(std::wstring_view(entry.szExeFile, MAX_PATH)), utf8(name))) {
            pids.push_back(entry.th32ProcessID);
        }
    }
    return pids;
}

std::wstring file_name_of(const std::wstring& path) { return path.substr(path.find_last_of(L"\\/") + 1); }

StopCoreAtEnd::~StopCoreAtEnd() { stop_core(); }

void mark_log() { push_log(marker_text()); }

std::vector<std::string> lines_since_marker() {
    const std::string all = log_snapshot();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= all.size()) {
        const std::size_t end = std::min(all.find('\n', start), all.size());
        lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> after;
    for (const std::string& line : lines) {
        if (line == marker_text()) {
            after.clear();
        } else {
            after.push_back(line);
        }
    }
    return after;
}

bool wait_for_log(const std::function<bool(const std::vector<std::string>&)>& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done(lines_since_marker())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done(lines_since_marker());
}

bool has_line(const std::vector<std::string>& lines, std::string_view line) {
    for (const std::string& l : lines) {
        if (l == line) return true;
    }
    return false;
}

}  // namespace orvik::testing
