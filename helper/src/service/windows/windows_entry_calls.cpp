#include "service/windows/windows_entry_calls.h"

#include <string>
#include <vector>

#include "entry/exit_status.h"
#include "service/windows/key_file_read.h"
#include "service/windows/key_store.h"
#include "service/windows/service_names.h"
#include "support/admin_only_windows.h"
#include "support/utf16.h"
#include "support/win_handle.h"

namespace orvik {
namespace {

bool write_handle(HANDLE handle, std::string_view bytes) {
    // WriteFile, not the C runtime: exact bytes, no "\r\n" translation, one write.
    DWORD written = 0;
    return WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

std::string call_failed(const char* call) { return describe(WinError{call, GetLastError()}); }

// Who may read a key file: its owner, this process's user, and the system's own.
std::vector<std::string> key_file_readers() {
    std::vector<std::string> readers = {std::string(SID_SYSTEM), std::string(SID_ADMINISTRATORS)};
    if (auto user = process_user_sid()) readers.push_back(*user);
    return readers;
}

std::unexpected<Failure> failed(const WinError& error) {
    return std::unexpected(Failure{install_failure_status(error), describe(error)});
}

class SystemWindowsEntryCalls final : public EntryCalls {
public:
    explicit SystemWindowsEntryCalls(std::expected<void, WinError> (*dispatch)()) : dispatch_(dispatch) {}

    std::string service_name() override { return utf16_to_utf8(std::wstring_view(SERVICE_NAME)).value_or(""); }
    bool write_stdout(std::string_view bytes) override { return write_handle(GetStdHandle(STD_OUTPUT_HANDLE), bytes); }
    void write_stderr(std::string_view text) override { (void)write_handle(GetStdHandle(STD_ERROR_HANDLE), text); }

    // The caller is unprivileged and this runs elevated: a new file only, never an
    // existing one or what a link at its name points to.
    std::expected<void, std::string> create_result_file(const std::string& path) override {
        result_.reset(CreateFileW(utf8_to_utf16<wchar_t>(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!result_) return std::unexpected("the file cannot be made new: " + call_failed("CreateFileW"));
        return {};
    }
    void write_result_file(std::string_view text) override {
        if (result_) (void)write_handle(result_.get(), text);
    }
    std::expected<std::string, std::string> read_key_file(const std::string& path) override {
        return read_private_key_file(utf8_to_utf16<wchar_t>(path), key_file_readers(), system_key_file_api());
    }
    std::expected<std::string, std::string> read_key_standard_input() override {
        auto text = read_key_stream(GetStdHandle(STD_INPUT_HANDLE), system_key_file_api());
        if (!text) return std::unexpected("standard input: " + text.error());
        return text;
    }

    std::expected<void, Failure> install(const InstallRequest& request) override {
        if (auto installed = install_service(request, system_service_control()); !installed) {
            return failed(installed.error());
        }
        return {};
    }
    std::expected<Uninstalled, Failure> uninstall() override {
        auto removed = uninstall_service(system_service_control());
        if (!removed) return failed(removed.error());
        switch (removed->what) {
            case ScmRemoval::What::removed: return Uninstalled::removed;
            case ScmRemoval::What::not_installed: return Uninstalled::not_installed;
            case ScmRemoval::What::not_removed: break;
        }
        return std::unexpected(uninstall_failure(*removed));
    }
    std::optional<std::string> read_stored_auth_key() override { return orvik::read_stored_auth_key(); }
    std::expected<void, Failure> serve(const std::optional<std::string>& key) override {
        if (key && !SetEnvironmentVariableW(L"HELPER_AUTH_KEY", utf8_to_utf16<wchar_t>(*key).c_str())) {
            return std::unexpected(Failure{EXIT_STOPPED_AT_ONCE, ""});
        }
        return run_without_mode();
    }
    // Started from a console rather than by the SCM: a newcomer reads the bare 1063 as
    // a crash, so the line also names what the program does from a console.
    std::expected<void, Failure> run_without_mode() override {
        auto ran = dispatch_();
        if (ran) return {};
        std::string text = describe(ran.error());
        if (ran.error().code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) text += DISPATCHER_CONSOLE_HINT;
        return std::unexpected(Failure{EXIT_FAILED, text});
    }

private:
    std::expected<void, WinError> (*dispatch_)();
    OwnedHandle result_;
};

}  // namespace

int install_failure_status(const WinError& error) {
    const std::string_view call = error.call;
    if (call == "placement") return EXIT_PLACEMENT;
    if (call == "keep") return EXIT_USAGE;
    if (error.code == ERROR_ACCESS_DENIED &&
        (call == "OpenSCManagerW" || call == "OpenServiceW" || call == "DeleteService" || call == "CreateServiceW")) {
        return EXIT_NOT_ADMIN;
    }
    if (call == "StartServiceW") return EXIT_NOT_RUNNING;
    if (call.starts_with("Reg") || call == "GetModuleFileNameW" || call.starts_with("Convert")) return EXIT_FAILED;
    return EXIT_SERVICE_MANAGER;
}

Failure uninstall_failure(const ScmRemoval& removal) {
    const std::string name = utf16_to_utf8(std::wstring_view(SERVICE_NAME)).value_or("");
    const std::string why = removal.reason ? describe(*removal.reason) : std::string("it could not be opened");
    const bool denied = removal.reason && removal.reason->code == ERROR_ACCESS_DENIED;
    return Failure{denied ? EXIT_NOT_ADMIN : EXIT_SERVICE_MANAGER, name + " was not removed: " + why};
}

std::unique_ptr<EntryCalls> system_windows_entry_calls(std::expected<void, WinError> (*dispatch)()) {
    return std::make_unique<SystemWindowsEntryCalls>(dispatch);
}

}  // namespace orvik
