#pragma once
// A recording wrapper of the real core calls: every call is logged under its Win32
// name and then made for real, unless the test has set a failure or a false identity
// for it. The processes it creates are real, so terminate and wait can be seen.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/windows/core_calls.h"

namespace orvik::testing {

class RecordingCoreCalls final : public CoreCalls {
public:
    std::vector<std::string> calls;
    std::map<std::string, DWORD> failures;          // Win32 name -> error to return instead
    std::optional<FileIdentity> started_identity;   // what the image's identity reads as
    std::optional<DWORD> file_type_result;          // what GetFileType reports
    std::optional<std::wstring> final_path_result;  // what GetFinalPathNameByHandleW reports for the file
    // What GetSecurityInfo reports for the next objects asked, in turn; the real
    // answer once they are used up.
    std::vector<ObjectSecurity> security_results;
    std::optional<DWORD> created_flags;
    std::wstring created_application;

    std::expected<OwnedHandle, DWORD> open_for_reading(const std::wstring& path) override {
        if (auto f = fail("CreateFileW read")) return std::unexpected(*f);
        auto file = CoreCalls::open_for_reading(path);
        if (file) opened_file_ = file->get();
        return file;
    }
    std::expected<OwnedHandle, DWORD> open_folder(const std::wstring& path) override {
        if (auto f = fail("CreateFileW folder")) return std::unexpected(*f);
        return CoreCalls::open_folder(path);
    }
    std::expected<ObjectSecurity, DWORD> security_of(HANDLE object) override {
        if (auto f = fail("GetSecurityInfo")) return std::unexpected(*f);
        if (!security_results.empty()) {
            ObjectSecurity next = security_results.front();
            security_results.erase(security_results.begin());
            return next;
        }
        return CoreCalls::security_of(object);
    }
    DWORD file_type(HANDLE file) override {
        calls.push_back("GetFileType");
        return file_type_result ? *file_type_result : CoreCalls::file_type(file);
    }
    std::expected<std::wstring, DWORD> final_path(HANDLE file) override {
        if (auto f = fail("GetFinalPathNameByHandleW")) return std::unexpected(*f);
        if (final_path_result && file == opened_file_) return *final_path_result;
        return CoreCalls::final_path(file);
    }
    std::expected<PROCESS_INFORMATION, DWORD> create_process(const std::wstring& application,
                                                             std::wstring& command_line, DWORD flags,
                                                             wchar_t* environment, STARTUPINFOEXW& startup) override {
        created_flags = flags;
        created_application = application;
        if (auto f = fail((flags & CREATE_SUSPENDED) ? "CreateProcessW suspended" : "CreateProcessW")) {
            return std::unexpected(*f);
        }
        return CoreCalls::create_process(application, command_line, flags, environment, startup);
    }
    std::expected<std::wstring, DWORD> image_name(HANDLE process) override {
        if (auto f = fail("QueryFullProcessImageNameW")) return std::unexpected(*f);
        return CoreCalls::image_name(process);
    }
    std::expected<FileIdentity, DWORD> identity_of_path(const std::wstring& path) override {
        if (auto f = fail("CreateFileW attributes")) return std::unexpected(*f);
        auto identity = CoreCalls::identity_of_path(path);
        if (identity && started_identity) return *started_identity;
        return identity;
    }
    std::expected<FileIdentity, DWORD> identity_of(HANDLE file) override {
        if (auto f = fail("GetFileInformationByHandleEx")) return std::unexpected(*f);
        return CoreCalls::identity_of(file);
    }
    std::expected<OwnedHandle, DWORD> create_kill_on_close_job() override {
        if (auto f = fail("CreateJobObjectW")) return std::unexpected(*f);
        return CoreCalls::create_kill_on_close_job();
    }
    std::expected<void, DWORD> assign_to_job(HANDLE job, HANDLE process) override {
        if (auto f = fail("AssignProcessToJobObject")) return std::unexpected(*f);
        return CoreCalls::assign_to_job(job, process);
    }
    std::expected<void, DWORD> resume_thread(HANDLE thread) override {
        if (auto f = fail("ResumeThread")) return std::unexpected(*f);
        return CoreCalls::resume_thread(thread);
    }
    void terminate_and_wait(HANDLE process, UINT exit_code) override {
        calls.push_back("TerminateProcess " + std::to_string(exit_code));
        calls.push_back("WaitForSingleObject");
        CoreCalls::terminate_and_wait(process, exit_code);
    }

private:
    HANDLE opened_file_ = nullptr;  // the core's, not its folders'

    std::optional<DWORD> fail(const std::string& name) {
        calls.push_back(name);
        if (auto f = failures.find(name); f != failures.end()) return f->second;
        return std::nullopt;
    }
};

}  // namespace orvik::testing
