#pragma once
// The SCM client calls, behind a thin interface so that the exact sequence (access
// masks, which controls are sent, every handle closed) can be checked against a
// recording fake: Wine's SCM has no access checks and cannot show all of it.
#include <windows.h>

#include <chrono>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace orvik {

// What CreateServiceW is given besides the SCM handle; every other argument is null.
// ChangeServiceConfigW takes the same settings but the name and the access.
struct ServiceConfig {
    std::wstring name;
    std::wstring display_name;
    DWORD access;
    DWORD service_type;
    DWORD start_type;
    DWORD error_control;
    std::wstring command_line;
};

// What the SCM does when the service fails: the actions in turn, the count of failures
// set back to zero after `reset_seconds` without one.
struct FailureActions {
    DWORD reset_seconds;
    std::vector<SC_ACTION> actions;
};

class ScmApi {
public:
    virtual ~ScmApi() = default;
    // Local machine, active database.
    virtual std::expected<SC_HANDLE, DWORD> open_manager(DWORD access) = 0;
    virtual std::expected<SC_HANDLE, DWORD> open_service(SC_HANDLE scm, const wchar_t* name, DWORD access) = 0;
    virtual std::expected<SC_HANDLE, DWORD> create_service(SC_HANDLE scm, const ServiceConfig& config) = 0;
    // ChangeServiceConfigW with the type, start type, error control, command line and
    // display name of `config`; the group, tag, dependencies and account stay as they are.
    virtual std::expected<void, DWORD> change_config(SC_HANDLE service, const ServiceConfig& config) = 0;
    // No start parameters.
    virtual std::expected<void, DWORD> start_service(SC_HANDLE service) = 0;
    virtual std::expected<void, DWORD> control_service(SC_HANDLE service, DWORD control) = 0;
    virtual std::expected<SERVICE_STATUS_PROCESS, DWORD> query_status(SC_HANDLE service) = 0;
    virtual std::expected<void, DWORD> delete_service(SC_HANDLE service) = 0;
    // ChangeServiceConfig2W with SERVICE_CONFIG_FAILURE_ACTIONS (no reboot message, no
    // command) and with SERVICE_CONFIG_FAILURE_ACTIONS_FLAG.
    virtual std::expected<void, DWORD> set_failure_actions(SC_HANDLE service, const FailureActions& actions) = 0;
    virtual std::expected<void, DWORD> set_failure_actions_flag(SC_HANDLE service, bool on_non_crash_failures) = 0;
    virtual void close(SC_HANDLE handle) = 0;
};

// The monotonic clock and the sleep of the stop wait.
class WaitClock {
public:
    virtual ~WaitClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

ScmApi& system_scm();
WaitClock& system_wait_clock();

// Owns one SCM handle and closes it through the same interface.
class ScmHandle {
public:
    ScmHandle(ScmApi& api, SC_HANDLE handle) : api_(&api), handle_(handle) {}
    ScmHandle(ScmHandle&& other) noexcept : api_(other.api_), handle_(std::exchange(other.handle_, nullptr)) {}
    ScmHandle& operator=(ScmHandle&&) = delete;
    ScmHandle(const ScmHandle&) = delete;
    ~ScmHandle() {
        if (handle_ != nullptr) api_->close(handle_);
    }
    SC_HANDLE get() const { return handle_; }

private:
    ScmApi* api_;
    SC_HANDLE handle_;
};

}  // namespace orvik
