#include "service/windows/service_run.h"

#include "service/windows/service_names.h"

namespace orvik {
namespace {

constexpr char kWinapiFailure[] = "IO error in winapi call";
constexpr DWORD kStartWaitHintMs = 5000;

SERVICE_STATUS record(DWORD state, DWORD accepted, DWORD wait_hint, DWORD exit_code) {
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = state;
    s.dwControlsAccepted = accepted;
    s.dwWin32ExitCode = exit_code;
    s.dwServiceSpecificExitCode = 0;
    s.dwCheckPoint = 0;
    s.dwWaitHint = wait_hint;
    return s;
}

class SystemServiceStatus final : public ServiceStatusApi {
public:
    std::expected<SERVICE_STATUS_HANDLE, DWORD> register_handler(const wchar_t* name, LPHANDLER_FUNCTION_EX handler,
                                                                 void* context) override {
        SERVICE_STATUS_HANDLE h = RegisterServiceCtrlHandlerExW(name, handler, context);
        if (h == nullptr) return std::unexpected(GetLastError());
        return h;
    }
    std::expected<void, DWORD> set_status(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) override {
        // SetServiceStatus takes a pointer to non-const, hence the copy.
        SERVICE_STATUS copy = status;
        if (!SetServiceStatus(handle, &copy)) return std::unexpected(GetLastError());
        return {};
    }
};

}  // namespace

ServiceStatusApi& system_service_status() {
    static SystemServiceStatus api;
    return api;
}

SERVICE_STATUS start_record() { return record(SERVICE_START_PENDING, 0, kStartWaitHintMs, NO_ERROR); }
// Stop is accepted only while running; the pending and stopped records accept no control.
SERVICE_STATUS running_record() { return record(SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, NO_ERROR); }
SERVICE_STATUS stopped_record() { return record(SERVICE_STOPPED, 0, 0, NO_ERROR); }
// A 0 would read as a normal end, so it becomes ERROR_SERVICE_SPECIFIC_ERROR (1066); a code such
// as 10048 is kept.
SERVICE_STATUS stopped_record_with_error(std::uint32_t code) {
    return record(SERVICE_STOPPED, 0, 0, code != 0 ? code : ERROR_SERVICE_SPECIFIC_ERROR);
}

void stop_service_process(ServiceRun& run) {
    run.stop_core();
    // Null until run_service_body has stored the handle; the report is then skipped and the
    // process still ends.
    if (SERVICE_STATUS_HANDLE h = run.status_handle.load(); h != nullptr) {
        (void)run.api->set_status(h, stopped_record());
    }
    // After SERVICE_STOPPED the SCM may end the process at any moment; nothing else runs.
    run.exit_process(0);
}

DWORD handle_control(ServiceRun& run, DWORD control) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
            // The handler runs on the dispatcher's thread and must return at once.
            if (!run.start_thread([&run] { stop_service_process(run); })) {
                stop_service_process(run);  // no thread to be had: stop all the same
            }
            // Tells the SCM that the stop was taken, not that it is done; the stopped record
            // reports that.
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
        default: return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// `context` is the pointer run_service_body registered, so that ServiceRun must live as long as
// controls can arrive.
DWORD WINAPI service_control_handler(DWORD control, DWORD, void*, void* context) {
    return handle_control(*static_cast<ServiceRun*>(context), control);
}

void run_service_body(ServiceRun& run, const ServiceBody& body) {
    auto handle = run.api->register_handler(SERVICE_NAME, service_control_handler, &run);
    if (!handle) {
        body.write_error_log(kWinapiFailure);
        return;
    }
    run.status_handle.store(*handle);
    if (!run.api->set_status(*handle, start_record())) {
        body.write_error_log(kWinapiFailure);
        return;
    }
    if (auto refused = body.placement_refusal()) {
        body.write_error_log(*refused);
        (void)run.api->set_status(*handle, stopped_record_with_error(0));
        return;
    }
    if (!run.api->set_status(*handle, running_record())) {
        body.write_error_log(kWinapiFailure);
        return;
    }
    auto served = body.run_control_server();
    if (!served) {
        // Never RUNNING without a listener.
        body.write_error_log(served.error().message);
        (void)run.api->set_status(*handle, stopped_record_with_error(served.error().code));
        return;
    }
    (void)run.api->set_status(*handle, stopped_record());
}

}  // namespace orvik
