#pragma once
// Inside the service process: the control handler, the three status records and the
// run from handler registration to the end of the control server. The SCM calls sit
// behind ServiceStatusApi: Wine's SCM neither fails a dispatcher started from a console
// nor notices a process that ends without SERVICE_STOPPED, so the exact reports are
// checked against a recording fake.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

class ServiceStatusApi {
public:
    virtual ~ServiceStatusApi() = default;
    virtual std::expected<SERVICE_STATUS_HANDLE, DWORD> register_handler(const wchar_t* name,
                                                                         LPHANDLER_FUNCTION_EX handler,
                                                                         void* context) = 0;
    virtual std::expected<void, DWORD> set_status(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) = 0;
};

ServiceStatusApi& system_service_status();

SERVICE_STATUS start_record();
SERVICE_STATUS running_record();
SERVICE_STATUS stopped_record();
// The listener could not be set up: stopped, with the system's error code.
SERVICE_STATUS stopped_record_with_error(std::uint32_t win32_exit_code);

// The listener could not be opened: the one-line message for the error log and the
// Windows (Winsock) error code, 0 when there is none.
struct ListenerFailure {
    std::string message;
    std::uint32_t code;
};

// What the control handler and its stop thread reach. One per process; it outlives
// service_main because a stop thread may still run when the service thread returns.
struct ServiceRun {
    ServiceStatusApi* api;
    std::atomic<SERVICE_STATUS_HANDLE> status_handle{nullptr};
    std::function<void()> stop_core;
    std::function<void(int)> exit_process;
    // Starts `work` on a new detached thread; false when no thread could be started.
    std::function<bool(std::function<void()> work)> start_thread;
};

// The handler's answer to one control code; on stop it starts the stop thread.
DWORD handle_control(ServiceRun& run, DWORD control);

// The handler as the SCM calls it; `context` is the ServiceRun.
DWORD WINAPI service_control_handler(DWORD control, DWORD event_type, void* event_data, void* context);

// The stop thread: stop the core, report the stopped record, end the process with 0.
// Windows would record an ending without SERVICE_STOPPED as an unexpected termination,
// and Wine's SCM would show the service as running for good.
void stop_service_process(ServiceRun& run);

struct ServiceBody {
    std::function<std::expected<void, ListenerFailure>()> run_control_server;
    std::function<void(std::string_view message)> write_error_log;
    // Why the program must not serve from where it is (someone other than an
    // administrator could change it or its folder since it was installed); nothing
    // when it may.
    std::function<std::optional<std::string>()> placement_refusal;
};

// Registers the handler, reports start, checks the program's placement, reports running,
// runs the control server and reports its end. Start-up failures go to the error log; a
// refused placement also ends the run with a stopped record carrying an error, so the
// service is never RUNNING from such a place.
void run_service_body(ServiceRun& run, const ServiceBody& body);

}  // namespace orvik
