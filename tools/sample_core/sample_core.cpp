// A harmless stand-in for the real core, for the demo and the tests. It reports what it
// was given on standard error (one line per argument, then SAFE_PATHS), writes one line
// to standard output, and waits until it is terminated. It touches no file and opens no
// connection.
//
// A single argument may script it:
//   --exit=N             exit at once with code N
//   --print-cwd          also report the working directory as "cwd=<dir>"
//   --emit-hex=HEX       after the report, write these bytes to standard error
//   --emit-hex-exit=HEX  the same, then exit with code 0
//   --probe-handle=N     also report whether handle value N is open in this process
//                        ("handle=open" or "handle=closed"; always closed elsewhere)
//   --print-env-names    also report the name of every environment variable ("env=NAME"),
//                        then "env-end"
//   --emit-long=N        after the report, write N bytes "a" without a line feed, then
//                        "\nafter\n"
// On Linux also:
//   --list-fds           report every open descriptor ("fd=N", from /proc/self/fd), then
//                        "fd-end"
//   --print-exe          report what /proc/self/exe names ("exe=<target>")
//   --probe-sandbox      report what a proxy core may do here: a TUN device, a route, a
//                        sysctl write, a file in SAFE_PATHS, /etc and /usr writable, port
//                        80, a raw socket ("probe NAME=ok" or the error; see sandbox_probe.h)
//   --daemon             start a grandchild that calls setsid() and lives on; it reports
//                        "daemon=<pid> <start time>" (the 22nd field of its /proc stat line)
//
// Built with SAMPLE_CORE_LEAVES_MARKER, it first creates the file "ran.marker" beside
// itself (on Linux: beside the path it was started as, argv[0], since a core run from a
// sealed copy has no folder): a different program, whose running the tests can see.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "sandbox_probe.h"
extern char** environ;
#endif

namespace {

#ifdef _WIN32
std::string to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The arguments as the C runtime's convention splits the command line, in UTF-8.
std::vector<std::string> arguments(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide != nullptr && i < count; ++i) args.push_back(to_utf8(wide[i]));
    if (wide != nullptr) LocalFree(wide);
    return args;
}

std::vector<std::string> environment() {
    std::vector<std::string> entries;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; p != nullptr && *p != L'\0'; p += std::wstring_view(p).size() + 1) {
        entries.push_back(to_utf8(p));
    }
    if (block != nullptr) FreeEnvironmentStringsW(block);
    return entries;
}

bool handle_open(unsigned long long value) {
    DWORD flags = 0;
    return GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value)), &flags) != 0;
}

std::string working_directory() {
    std::wstring dir(GetCurrentDirectoryW(0, nullptr), L'\0');
    dir.resize(GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data()));
    return to_utf8(dir);
}
#else
std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

std::vector<std::string> environment() {
    std::vector<std::string> entries;
    for (char** p = environ; *p != nullptr; ++p) entries.emplace_back(*p);
    return entries;
}

bool handle_open(unsigned long long) { return false; }

std::string working_directory() {
    char dir[4096];
    return getcwd(dir, sizeof dir) != nullptr ? dir : "";
}
#endif

bool names_safe_paths(std::string_view entry) {
    constexpr std::string_view name = "SAFE_PATHS=";
    if (entry.size() < name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = entry[i] >= 'a' && entry[i] <= 'z' ? static_cast<char>(entry[i] - 'a' + 'A') : entry[i];
        if (c != name[i]) return false;
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = hex_value(hex[i]), low = hex_value(hex[i + 1]);
        if (high < 0 || low < 0) break;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

void err(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
}

std::string name_of(std::string_view entry) {
    const std::size_t eq = entry.find('=', 1);  // "=C:=C:\x" names "=C:"
    return std::string(entry.substr(0, eq));
}

void emit_long(unsigned long long count) {
    const std::string block(65536, 'a');
    for (; count > 0; count -= std::min<unsigned long long>(count, block.size())) {
        err(std::string_view(block).substr(
            0, static_cast<std::size_t>(std::min<unsigned long long>(count, block.size()))));
    }
    err("\nafter\n");
}

#if defined(_WIN32) && defined(SAMPLE_CORE_LEAVES_MARKER)
void leave_marker() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring marker(path, n);
    marker = marker.substr(0, marker.find_last_of(L"\\/") + 1) + L"ran.marker";
    CloseHandle(CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
}
#elif defined(_WIN32)
void leave_marker() {}
#elif defined(SAMPLE_CORE_LEAVES_MARKER)
void leave_marker(const char* started_as) {
    const std::string path = started_as;
    const std::size_t slash = path.find_last_of('/');
    const std::string marker = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "ran.marker";
    const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}
#else
void leave_marker(const char*) {}
#endif

#ifndef _WIN32
// The descriptors open in this process, less the one that reads the folder.
void list_descriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        err("fd-list-failed\n");
        return;
    }
    for (const dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == std::to_string(dirfd(dir))) continue;
        err("fd=" + name + "\n");
    }
    closedir(dir);
    err("fd-end\n");
}

std::string own_exe() {
    char target[4096];
    const ssize_t n = readlink("/proc/self/exe", target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// The 22nd field of /proc/self/stat: with the pid, it names this process even after
// its pid is reused.
std::string own_start_time() {
    char line[1024];
    const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd >= 0 ? read(fd, line, sizeof line - 1) : -1;
    if (fd >= 0) close(fd);
    if (n <= 0) return {};
    const std::string text(line, static_cast<std::size_t>(n));
    std::size_t at = text.rfind(')');
    for (int field = 2; field < 22 && at != std::string::npos; ++field) at = text.find(' ', at + 1);
    if (at == std::string::npos) return {};
    return text.substr(at + 1, text.find(' ', at + 1) - at - 1);
}

// A grandchild in a session of its own, outside the core's process group.
void start_daemon() {
    const pid_t child = fork();
    if (child != 0) return;
    setsid();
    err("daemon=" + std::to_string(getpid()) + " " + own_start_time() + "\n");
    for (;;) pause();
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Exact bytes: no "\n" to "\r\n" translation on either stream.
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
#ifdef _WIN32
    leave_marker();
#else
    leave_marker(argc > 0 ? argv[0] : "");
#endif
    const std::vector<std::string> args = arguments(argc, argv);
    const std::string script = args.size() == 1 ? args[0] : std::string();
    if (script.starts_with("--exit=")) return std::atoi(script.c_str() + 7);

    for (const std::string& arg : args) err("arg=" + arg + "\n");
    bool safe_paths = false;
    for (const std::string& entry : environment()) {
        if (!names_safe_paths(entry)) continue;
        err(entry + "\n");
        safe_paths = true;
    }
    if (!safe_paths) err("SAFE_PATHS is unset\n");
    if (script == "--print-cwd") err("cwd=" + working_directory() + "\n");
    if (script.starts_with("--probe-handle=")) {
        err(handle_open(std::strtoull(script.c_str() + 15, nullptr, 10)) ? "handle=open\n" : "handle=closed\n");
    }

    if (script == "--print-env-names") {
        for (const std::string& entry : environment()) err("env=" + name_of(entry) + "\n");
        err("env-end\n");
    }

#ifndef _WIN32
    if (script == "--list-fds") list_descriptors();
    if (script == "--print-exe") err("exe=" + own_exe() + "\n");
    if (script == "--daemon") start_daemon();
    if (script == "--probe-sandbox") {
        const char* home = std::getenv("SAFE_PATHS");
        err(sample_core::probe_sandbox(home != nullptr ? home : ""));
    }
#endif

    std::fputs("sample core standard output\n", stdout);
    std::fflush(stdout);

    if (script.starts_with("--emit-hex=")) err(from_hex(std::string_view(script).substr(11)));
    if (script.starts_with("--emit-long=")) emit_long(std::strtoull(script.c_str() + 12, nullptr, 10));
    if (script.starts_with("--emit-hex-exit=")) {
        err(from_hex(std::string_view(script).substr(16)));
        return 0;
    }
#ifdef _WIN32
    for (;;) Sleep(INFINITE);
#else
    for (;;) pause();
#endif
}
