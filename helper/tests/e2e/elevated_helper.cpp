// What an app does to install, upgrade or remove helper.exe: it runs helper.exe elevated
// with ShellExecuteExW and the "runas" verb (the UAC prompt on Windows; Wine runs it
// as is), waits for it, and reads its exit status and its result file, since the
// output of an elevated child never reaches the app. A key is handed over in a file
// that only this user may read, in a folder of this user's that only they may read,
// and deleted once the child has ended. Then this checks the status and the result
// file's text against what the caller expects.
//
// Usage: elevated_helper.exe HELPER_EXE STATUS TEXT WORD...
//   WORD...  helper.exe's words, where "@key" stands for "--auth-key-file FILE" with
//            the key read from standard input, "@result" for "--result-file FILE" with
//            a path that does not exist yet, and "@result-exists" for the same option
//            with a file made beforehand (which must be left as it was)
//   TEXT     the result file's text, its lines joined by "|" without their line ends;
//            a TEXT ending in "*" needs only to begin the file's text
// Prints "status N" and "result TEXT"; exits 0 when both are as expected, 1 when not,
// 3 when helper.exe could not be run.
#include <windows.h>
#include <sddl.h>
#include <shellapi.h>
#include <objbase.h>

#include <cstdio>
#include <expected>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/argument_quoting.h"
#include "support/local_memory.h"
#include "support/utf16.h"
#include "support/win_handle.h"

namespace orvik {
namespace {

constexpr DWORD kWaitMilliseconds = 120'000;
constexpr char kExistingResult[] = "left by someone else\n";

std::string narrow(std::wstring_view text) { return utf16_to_utf8(text).value_or("(not Unicode)"); }

std::string failed(const char* call) {
    return std::string(call) + " failed (os error " + std::to_string(GetLastError()) + ")";
}

// Full control for this process's user alone; nothing inherited from above.
std::expected<LocalOwned<void>, std::string> own_user_only() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::unexpected(failed("OpenProcessToken"));
    const OwnedHandle token(raw);
    alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size))
        return std::unexpected(failed("GetTokenInformation"));
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid))
        return std::unexpected(failed("ConvertSidToStringSidW"));
    const LocalOwned<wchar_t> sid_text(sid);
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return std::unexpected(failed("ConvertStringSecurityDescriptorToSecurityDescriptorW"));
    return LocalOwned<void>(descriptor);
}

// A new file with `bytes`, readable by this user only.
std::expected<void, std::string> write_new_file(const std::wstring& path, std::string_view bytes, void* descriptor) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const OwnedHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::unexpected(failed("CreateFileW"));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
        return std::unexpected(failed("WriteFile"));
    return {};
}

std::optional<std::string> read_file(const std::wstring& path) {
    const OwnedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    return bytes;
}

// The file's lines joined by "|", line ends (CR LF or LF) dropped.
std::string joined_lines(std::string text) {
    std::erase(text, '\r');
    while (!text.empty() && text.back() == '\n') text.pop_back();
    for (char& c : text)
        if (c == '\n') c = '|';
    return text;
}

bool text_matches(const std::string& got, const std::string& expected) {
    if (!expected.empty() && expected.back() == '*')
        return got.starts_with(std::string_view(expected).substr(0, expected.size() - 1));
    return got == expected;
}

struct Files {
    std::wstring folder, key, result;
};

// A folder of this user's below the temporary folder, readable by them only.
std::expected<Files, std::string> make_folder(void* descriptor) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) return std::unexpected(failed("GetTempPathW"));
    Files files;
    files.folder = std::wstring(temp) + L"orvik-app-" + std::to_wstring(GetCurrentProcessId());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    if (!CreateDirectoryW(files.folder.c_str(), &attributes)) return std::unexpected(failed("CreateDirectoryW"));
    files.key = files.folder + L"\\auth.key";
    files.result = files.folder + L"\\result.txt";
    return files;
}

// helper.exe's parameters with the placeholders filled in; makes the key file and the
// existing result file they ask for.
std::expected<std::wstring, std::string> parameters(const std::vector<std::wstring>& words, const Files& files,
                                                    void* descriptor) {
    std::wstring line;
    auto add = [&line](std::wstring_view word) {
        if (!line.empty()) line += L' ';
        append_quoted_argument(line, word);
    };
    for (const std::wstring& word : words) {
        if (word == L"@key") {
            const std::string key(std::istreambuf_iterator<char>(std::cin), {});
            if (auto written = write_new_file(files.key, key, descriptor); !written)
                return std::unexpected(written.error());
            add(L"--auth-key-file");
            add(files.key);
        } else if (word == L"@result" || word == L"@result-exists") {
            if (word == L"@result-exists") {
                if (auto written = write_new_file(files.result, kExistingResult, descriptor); !written)
                    return std::unexpected(written.error());
            }
            add(L"--result-file");
            add(files.result);
        } else {
            add(word);
        }
    }
    return line;
}

// ShellExecuteExW with "runas", as an app elevates; the exit status once it ended.
std::expected<DWORD, std::string> run_elevated(const std::wstring& program, const std::wstring& parameters) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info)) return std::unexpected(failed("ShellExecuteExW"));
    const OwnedHandle process(info.hProcess);
    if (!process) return std::unexpected("ShellExecuteExW gave no process handle");
    if (WaitForSingleObject(process.get(), kWaitMilliseconds) != WAIT_OBJECT_0)
        return std::unexpected("helper.exe did not end within 120 s");
    DWORD status = 0;
    if (!GetExitCodeProcess(process.get(), &status)) return std::unexpected(failed("GetExitCodeProcess"));
    return status;
}

int could_not_run(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 3;
}

int run(int argc, wchar_t** argv) {
    if (argc < 5) return could_not_run("usage: elevated_helper.exe HELPER_EXE STATUS TEXT WORD...");
    const std::wstring program = argv[1];
    const DWORD expected_status = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
    const std::string expected_text = narrow(argv[3]);
    const std::vector<std::wstring> words(argv + 4, argv + argc);
    auto descriptor = own_user_only();
    if (!descriptor) return could_not_run(descriptor.error());
    auto files = make_folder(descriptor->get());
    if (!files) return could_not_run(files.error());
    auto line = parameters(words, *files, descriptor->get());
    auto status = line ? run_elevated(program, *line) : std::unexpected(line.error());
    // The key leaves the disk as soon as the child is done with it.
    const bool key_made = GetFileAttributesW(files->key.c_str()) != INVALID_FILE_ATTRIBUTES;
    const bool key_gone = !key_made || DeleteFileW(files->key.c_str());
    const std::optional<std::string> result = read_file(files->result);
    DeleteFileW(files->result.c_str());
    RemoveDirectoryW(files->folder.c_str());
    if (!status) return could_not_run(status.error());

    const std::string text = result ? joined_lines(*result) : "-";
    std::printf("status %lu\nresult %s\n", static_cast<unsigned long>(*status), text.c_str());
    std::vector<std::string> faults;
    if (!key_gone) faults.push_back("the key file could not be deleted");
    if (*status != expected_status) faults.push_back("expected status " + std::to_string(expected_status));
    if (!text_matches(text, expected_text)) faults.push_back("expected result " + expected_text);
    for (const std::string& fault : faults) std::printf("FAIL: %s\n", fault.c_str());
    return faults.empty() ? 0 : 1;
}

}  // namespace
}  // namespace orvik

int wmain(int argc, wchar_t** argv) {
    // The shell's verbs may use COM; ShellExecuteExW wants it set up on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const int status = orvik::run(argc, argv);
    if (SUCCEEDED(com)) CoUninitialize();
    return status;
}
