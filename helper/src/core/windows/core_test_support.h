#pragma once
// Shared by the Windows tests of core process control: a private directory, copies of
// the sample core under names of their own (the Wine prefix is shared by tests that run
// at the same time), child processes, the process list and the log.
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/win_handle.h"

namespace orvik::testing {

std::string utf8(std::wstring_view text);
std::wstring wide(std::string_view text);

// The directory of the running test program, with a trailing backslash.
std::wstring program_directory();

// A fresh directory under the temporary path, removed with its files on destruction.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::wstring& path() const { return path_; }  // trailing backslash
    std::wstring file(std::wstring_view name) const { return path_ + std::wstring(name); }

private:
    std::wstring path_;
};

// Copies the sample core into `dir` as a unique name ending in ".exe"; yields its full path.
std::wstring copy_of_sample_core(const ScratchDirectory& dir);
std::wstring sample_core_path();
void write_file(const std::wstring& path, std::string_view bytes);
std::string read_file(const std::wstring& path);

// Starts `program` with `arguments` appended to its quoted path; no standard handles given.
struct Child {
    OwnedHandle process;
    DWORD pid = 0;
};
Child spawn(const std::wstring& program, const std::wstring& arguments);
void terminate(const Child& child);

// Identifiers of the running processes whose executable name is `name` (any case).
std::vector<DWORD> pids_named(const std::wstring& name);
std::wstring file_name_of(const std::wstring& path);

// Stops the tracked core when the test ends, however it ends: a core left running
// would keep the test's output open.
struct StopCoreAtEnd {
    ~StopCoreAtEnd();
};

// Pushes a marker line; lines_since_marker() yields the log lines pushed after it.
void mark_log();
std::vector<std::string> lines_since_marker();
// Polls the log until `done` holds for the lines since the marker (at most 20 s).
bool wait_for_log(const std::function<bool(const std::vector<std::string>&)>& done);
bool has_line(const std::vector<std::string>& lines, std::string_view line);

}  // namespace orvik::testing
