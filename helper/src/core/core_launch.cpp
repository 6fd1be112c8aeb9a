/*
 * Starts the core with its standard error tied to a pipe whose read end goes back to the caller.
 * launch_core prepares the command line and environment, then the pipe and the copies of standard
 * input and output, and names these handles in an attribute list that CreateProcessW reads.
 * Missing standard input or output is tolerated; a failed pipe, list or process creation returns
 * the Windows error code, and the handles opened so far close through their owners.
 */
#include "core/core_launch.h"

#include <memory>
#include <vector>

#include "core/argument_quoting.h"
#include "core/environment_block.h"
#include "support/utf16.h"

namespace orvik {
namespace {

// An inheritable duplicate of one of the service's standard handles, or nothing when
// the service has none (a service usually has no console).
OwnedHandle inheritable_copy(DWORD which) {
    const HANDLE own = GetStdHandle(which);
    // INVALID_HANDLE_VALUE must be caught here: it has the same value, -1, as the pseudo handle of
    // the current process, so DuplicateHandle would accept it and yield a handle to the service
    // itself.
    if (own == nullptr || own == INVALID_HANDLE_VALUE) return {};
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return {};
    }
    return OwnedHandle(copy);
}

// The attribute list naming exactly the handles the core may inherit.
class HandleListAttribute {
public:
    std::expected<LPPROC_THREAD_ATTRIBUTE_LIST, DWORD> init(std::vector<HANDLE> handles) {
        // The list stores a pointer to the handles, not a copy, so they are kept in a member until
        // CreateProcessW has read them.
        handles_ = std::move(handles);
        SIZE_T size = 0;
        // This call fails by design: with a null list it only writes the bytes needed for one
        // attribute into size.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_ = std::make_unique<unsigned char[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return std::unexpected(GetLastError());
        // Set before the update, so the destructor also deletes the list when
        // UpdateProcThreadAttribute fails.
        initialized_ = true;
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return std::unexpected(GetLastError());
        }
        return list;
    }
    ~HandleListAttribute() {
        if (initialized_) DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get()));
    }

private:
    std::vector<HANDLE> handles_;  // must outlive the list
    std::unique_ptr<unsigned char[]> storage_;
    bool initialized_ = false;
};

struct StderrPipe {
    OwnedHandle read;
    OwnedHandle write;  // inheritable
};

std::expected<StderrPipe, DWORD> stderr_pipe() {
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, 0)) return std::unexpected(GetLastError());
    StderrPipe pipe{OwnedHandle(read), OwnedHandle(write)};
    // CreatePipe without security attributes makes both ends non-inheritable; only the write end
    // is switched, so the read end stays with the service.
    if (!SetHandleInformation(write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return std::unexpected(GetLastError());
    return pipe;
}

}  // namespace

std::wstring core_command_line(std::wstring_view program, std::wstring_view arg) {
    std::wstring line = L"\"";
    line += program;
    line += L"\" ";
    append_quoted_argument(line, arg);
    return line;
}

std::expected<LaunchedCore, DWORD> launch_core(const VerifiedCoreFile& file, std::wstring_view arg,
                                               const std::optional<std::wstring>& safe_paths) {
    const std::wstring program = utf8_to_utf16<wchar_t>(file.path);
    // Not const, because CreateProcessW may write into the command line buffer.
    std::wstring command_line = core_command_line(program, arg);
    std::wstring environment;
    if (safe_paths) environment = environment_block_with(L"SAFE_PATHS", *safe_paths);

    auto pipe = stderr_pipe();
    if (!pipe) return std::unexpected(pipe.error());
    const OwnedHandle input = inheritable_copy(STD_INPUT_HANDLE);
    const OwnedHandle output = inheritable_copy(STD_OUTPUT_HANDLE);
    // Absent handles are left out, since CreateProcessW rejects a list with an invalid entry; the
    // write end is in it in every case, so the list is not empty.
    std::vector<HANDLE> inherited{pipe->write.get()};
    if (input) inherited.push_back(input.get());
    if (output) inherited.push_back(output.get());
    HandleListAttribute attribute;
    const auto list = attribute.init(std::move(inherited));
    if (!list) return std::unexpected(list.error());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = pipe->write.get();
    startup.lpAttributeList = *list;
    PROCESS_INFORMATION created{};
    // EXTENDED_STARTUPINFO_PRESENT only carries the handle list; no other flag.
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                        safe_paths ? environment.data() : nullptr, nullptr, &startup.StartupInfo, &created)) {
        return std::unexpected(GetLastError());
    }
    // Our copy of the write end closes here, so the pipe ends when the core's does.
    return LaunchedCore{{OwnedHandle(created.hProcess), OwnedHandle(created.hThread)}, std::move(pipe->read)};
}

}  // namespace orvik
