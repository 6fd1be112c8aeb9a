#include "core/windows/core_launch.h"

#include <memory>
#include <vector>

#include "core/windows/environment_block.h"
#include "core/failure_texts.h"
#include "support/argument_quoting.h"
#include "support/utf16.h"
#include "support/win_error_text.h"

namespace orvik {
namespace {

// An inheritable duplicate of one of the service's standard handles, or nothing when
// the service has none (a service usually has no console).
OwnedHandle inheritable_copy(DWORD which) {
    const HANDLE own = GetStdHandle(which);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) return {};
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return {};
    }
    return OwnedHandle(copy);
}

// The attribute list: exactly the handles the core may inherit and, where Windows has
// it, the image-load policy.
class LaunchAttributes {
public:
    std::expected<LPPROC_THREAD_ATTRIBUTE_LIST, DWORD> init(std::vector<HANDLE> handles,
                                                            std::optional<DWORD64> mitigation) {
        handles_ = std::move(handles);
        mitigation_ = mitigation.value_or(0);
        const DWORD count = mitigation ? 2 : 1;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        storage_ = std::make_unique<unsigned char[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!InitializeProcThreadAttributeList(list, count, 0, &size)) return std::unexpected(GetLastError());
        initialized_ = true;
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return std::unexpected(GetLastError());
        }
        if (mitigation && !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY, &mitigation_,
                                                     sizeof mitigation_, nullptr, nullptr)) {
            return std::unexpected(GetLastError());
        }
        return list;
    }
    ~LaunchAttributes() {
        if (initialized_) DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get()));
    }

private:
    std::vector<HANDLE> handles_;  // must outlive the list, as must the policy
    DWORD64 mitigation_ = 0;
    std::unique_ptr<unsigned char[]> storage_;
    bool initialized_ = false;
};

// The running Windows version, from ntdll: GetVersionExW answers what the manifest claims.
OsVersion running_os_version() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto get =
        ntdll == nullptr
            ? nullptr
            : reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (get == nullptr || get(&info) != 0) return {};
    return {info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
}

struct StderrPipe {
    OwnedHandle read;
    OwnedHandle write;  // inheritable
};

std::expected<StderrPipe, DWORD> stderr_pipe() {
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, 0)) return std::unexpected(GetLastError());
    StderrPipe pipe{OwnedHandle(read), OwnedHandle(write)};
    if (!SetHandleInformation(write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return std::unexpected(GetLastError());
    return pipe;
}

// Nothing when the new process's image is the verified file, else the failure text.
// The image is named again (QueryFullProcessImageNameW) and compared by identity, so
// a re-pointed directory between the check and the creation cannot go unnoticed.
// Windows names the file the image section was made from, links resolved. Wine names
// the path given to CreateProcessW, which a second open resolves anew: there, what
// holds the launch to the verified file is that this path is the handle's final one,
// with no link left on it.
std::optional<std::string> unconfirmed_image(const CoreProcess& core, const VerifiedCoreFile& file, CoreCalls& calls) {
    const auto image = calls.image_name(core.process.get());
    if (!image) return unconfirmed_core_text(file.path, image.error());
    const auto started = calls.identity_of_path(*image);
    if (!started) return unconfirmed_core_text(file.path, started.error());
    const auto verified = calls.identity_of(file.file.get());
    if (!verified) return unconfirmed_core_text(file.path, verified.error());
    if (*started != *verified) return unconfirmed_core_text(file.path, std::nullopt);
    return std::nullopt;
}

}  // namespace

std::wstring core_command_line(std::wstring_view program, std::wstring_view arg) {
    std::wstring line = L"\"";
    line += program;
    line += L"\" ";
    append_quoted_argument(line, arg);
    return line;
}

std::optional<DWORD64> core_mitigation_policy(OsVersion version) {
    const bool has_image_load_policy =
        version.major > 10 || (version.major == 10 && (version.minor > 0 || version.build >= 10586));
    if (!has_image_load_policy) return std::nullopt;
    return PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_PREFER_SYSTEM32_ALWAYS_ON |
           PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_NO_REMOTE_ALWAYS_ON |
           PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_NO_LOW_LABEL_ALWAYS_ON;
}

std::string unconfirmed_core_text(std::string_view path, std::optional<DWORD> error) {
    return texts::launch_unconfirmed(path, error ? io_error_text(*error) : std::string());
}

std::expected<LaunchedCore, std::string> launch_core(const VerifiedCoreFile& file, std::wstring_view arg,
                                                     const std::optional<std::wstring>& safe_paths, CoreCalls& calls) {
    const auto failed = [](DWORD code) { return std::unexpected(io_error_text(code)); };
    std::wstring command_line = core_command_line(utf8_to_utf16<wchar_t>(file.path), arg);
    std::wstring environment = core_environment_block(safe_paths);

    auto pipe = stderr_pipe();
    if (!pipe) return failed(pipe.error());
    const OwnedHandle input = inheritable_copy(STD_INPUT_HANDLE);
    const OwnedHandle output = inheritable_copy(STD_OUTPUT_HANDLE);
    std::vector<HANDLE> inherited{pipe->write.get()};
    if (input) inherited.push_back(input.get());
    if (output) inherited.push_back(output.get());
    LaunchAttributes attributes;
    const auto list = attributes.init(std::move(inherited), core_mitigation_policy(running_os_version()));
    if (!list) return failed(list.error());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = pipe->write.get();
    startup.lpAttributeList = *list;
    // The resolved path, never the request's text: a link on that path may have been
    // re-pointed since the check. EXTENDED_STARTUPINFO_PRESENT only carries the handle
    // list; CREATE_SUSPENDED holds the core until its image is confirmed.
    auto job = calls.create_kill_on_close_job();
    if (!job) return failed(job.error());
    const auto created = calls.create_process(
        file.final_path, command_line, CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
        environment.data(), startup);
    if (!created) return failed(created.error());
    CoreProcess core{std::move(*job), OwnedHandle(created->hProcess), OwnedHandle(created->hThread)};
    // In the job before it runs a single instruction, so that nothing it starts escapes.
    if (auto assigned = calls.assign_to_job(core.job.get(), core.process.get()); !assigned) {
        calls.terminate_and_wait(core.process.get(), 1);
        return failed(assigned.error());
    }
    if (auto refused = unconfirmed_image(core, file, calls)) {
        calls.terminate_and_wait(core.process.get(), 1);
        return std::unexpected(std::move(*refused));
    }
    if (auto resumed = calls.resume_thread(core.thread.get()); !resumed) {
        calls.terminate_and_wait(core.process.get(), 1);
        return failed(resumed.error());
    }
    // Our copy of the write end closes here, so the pipe ends when the core's does.
    return LaunchedCore{std::move(core), std::move(pipe->read)};
}

}  // namespace orvik
