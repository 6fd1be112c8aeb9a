#include "service/windows/scm_api.h"

#include <thread>

namespace orvik {
namespace {

std::expected<SC_HANDLE, DWORD> handle_or_error(SC_HANDLE handle) {
    if (handle == nullptr) return std::unexpected(GetLastError());
    return handle;
}

std::expected<void, DWORD> ok_or_error(BOOL ok) {
    if (!ok) return std::unexpected(GetLastError());
    return {};
}

class SystemScm final : public ScmApi {
public:
    std::expected<SC_HANDLE, DWORD> open_manager(DWORD access) override {
        return handle_or_error(OpenSCManagerW(nullptr, nullptr, access));
    }
    std::expected<SC_HANDLE, DWORD> open_service(SC_HANDLE scm, const wchar_t* name, DWORD access) override {
        return handle_or_error(OpenServiceW(scm, name, access));
    }
    std::expected<SC_HANDLE, DWORD> create_service(SC_HANDLE scm, const ServiceConfig& c) override {
        // No load order group, tag, dependencies, account or password: LocalSystem.
        return handle_or_error(CreateServiceW(scm, c.name.c_str(), c.display_name.c_str(), c.access, c.service_type,
                                              c.start_type, c.error_control, c.command_line.c_str(), nullptr, nullptr,
                                              nullptr, nullptr, nullptr));
    }
    std::expected<void, DWORD> change_config(SC_HANDLE service, const ServiceConfig& c) override {
        return ok_or_error(ChangeServiceConfigW(service, c.service_type, c.start_type, c.error_control,
                                                c.command_line.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                                c.display_name.c_str()));
    }
    std::expected<void, DWORD> start_service(SC_HANDLE service) override {
        return ok_or_error(StartServiceW(service, 0, nullptr));
    }
    std::expected<void, DWORD> control_service(SC_HANDLE service, DWORD control) override {
        SERVICE_STATUS status{};
        return ok_or_error(ControlService(service, control, &status));
    }
    std::expected<SERVICE_STATUS_PROCESS, DWORD> query_status(SC_HANDLE service) override {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                  &needed)) {
            return std::unexpected(GetLastError());
        }
        return status;
    }
    std::expected<void, DWORD> delete_service(SC_HANDLE service) override {
        return ok_or_error(DeleteService(service));
    }
    std::expected<void, DWORD> set_failure_actions(SC_HANDLE service, const FailureActions& a) override {
        std::vector<SC_ACTION> actions = a.actions;
        SERVICE_FAILURE_ACTIONSW info{};
        info.dwResetPeriod = a.reset_seconds;
        info.cActions = static_cast<DWORD>(actions.size());
        info.lpsaActions = actions.data();
        return ok_or_error(ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &info));
    }
    std::expected<void, DWORD> set_failure_actions_flag(SC_HANDLE service, bool on_non_crash_failures) override {
        SERVICE_FAILURE_ACTIONS_FLAG flag{on_non_crash_failures ? TRUE : FALSE};
        return ok_or_error(ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag));
    }
    void close(SC_HANDLE handle) override { CloseServiceHandle(handle); }
};

class SystemWaitClock final : public WaitClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

ScmApi& system_scm() {
    static SystemScm scm;
    return scm;
}

WaitClock& system_wait_clock() {
    static SystemWaitClock clock;
    return clock;
}

}  // namespace orvik
