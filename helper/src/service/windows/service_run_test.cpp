#include "service/windows/service_run.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace orvik {
namespace {

constexpr DWORD kAddressInUse = 10048;  // WSAEADDRINUSE

struct Report {
    SERVICE_STATUS_HANDLE handle;
    SERVICE_STATUS status;
};

// Records each call under its Win32 name.
class FakeStatus final : public ServiceStatusApi {
public:
    std::vector<std::string> calls;
    std::vector<Report> reports;
    LPHANDLER_FUNCTION_EX handler = nullptr;
    void* context = nullptr;
    DWORD register_error = 0;
    int fail_report = -1;  // index of the report that fails

    std::expected<SERVICE_STATUS_HANDLE, DWORD> register_handler(const wchar_t* name, LPHANDLER_FUNCTION_EX h,
                                                                 void* ctx) override {
        calls.push_back(std::wstring_view(name) == L"OrvikHelperService"
                            ? "RegisterServiceCtrlHandlerExW OrvikHelperService"
                            : "RegisterServiceCtrlHandlerExW ?");
        handler = h;
        context = ctx;
        if (register_error) return std::unexpected(register_error);
        return reinterpret_cast<SERVICE_STATUS_HANDLE>(0x5150);
    }
    std::expected<void, DWORD> set_status(SERVICE_STATUS_HANDLE h, const SERVICE_STATUS& s) override {
        calls.push_back("SetServiceStatus " + std::to_string(s.dwCurrentState));
        reports.push_back({h, s});
        if (static_cast<int>(reports.size()) - 1 == fail_report) return std::unexpected(DWORD{ERROR_INVALID_HANDLE});
        return {};
    }
};

void expect_record(const SERVICE_STATUS& s, DWORD state, DWORD accepted, DWORD exit_code, DWORD wait_hint) {
    EXPECT_EQ(s.dwServiceType, 0x10u);
    EXPECT_EQ(s.dwCurrentState, state);
    EXPECT_EQ(s.dwControlsAccepted, accepted);
    EXPECT_EQ(s.dwWin32ExitCode, exit_code);
    EXPECT_EQ(s.dwServiceSpecificExitCode, 0u);
    EXPECT_EQ(s.dwCheckPoint, 0u);
    EXPECT_EQ(s.dwWaitHint, wait_hint);
}

class ServiceRunTest : public ::testing::Test {
protected:
    FakeStatus api;
    std::vector<std::string> events;
    std::vector<std::function<void()>> threads;  // started, not yet run
    bool threads_available = true;
    ServiceRun run{&api,
                   {},
                   [this] { events.push_back("stop_core"); },
                   [this](int status) { events.push_back("exit " + std::to_string(status)); },
                   [this](std::function<void()> work) {
                       if (!threads_available) return false;
                       threads.push_back(std::move(work));
                       return true;
                   }};
    std::vector<std::string> logged;
    std::optional<ListenerFailure> listener_failure;
    std::optional<std::string> placement;  // why the program's place is refused
    bool server_ran = false;

    ServiceBody body() {
        return ServiceBody{
            [this]() -> std::expected<void, ListenerFailure> {
                server_ran = true;
                if (listener_failure) return std::unexpected(*listener_failure);
                return {};
            },
            [this](std::string_view m) { logged.emplace_back(m); },
            [this] {
                api.calls.push_back("placement check");
                return placement;
            },
        };
    }
};

TEST_F(ServiceRunTest, StartAndRunningThenStoppedWhenTheServerEnds) {
    run_service_body(run, body());
    EXPECT_EQ(api.calls,
              (std::vector<std::string>{"RegisterServiceCtrlHandlerExW OrvikHelperService", "SetServiceStatus 2",
                                        "placement check", "SetServiceStatus 4", "SetServiceStatus 1"}));
    ASSERT_EQ(api.reports.size(), 3u);
    for (const Report& r : api.reports) EXPECT_EQ(r.handle, reinterpret_cast<SERVICE_STATUS_HANDLE>(0x5150));
    expect_record(api.reports[0].status, SERVICE_START_PENDING, 0, NO_ERROR, 5000);
    expect_record(api.reports[1].status, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, NO_ERROR, 0);
    expect_record(api.reports[2].status, SERVICE_STOPPED, 0, NO_ERROR, 0);
    EXPECT_TRUE(server_ran);
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(api.context, &run);
    EXPECT_EQ(api.handler, &service_control_handler);
}

TEST_F(ServiceRunTest, StartUpFailuresLogOneLineAndReportNothingMore) {
    struct Case {
        DWORD register_error;
        int fail_report;
        std::size_t reports;
    };
    for (const Case c : {Case{ERROR_INVALID_NAME, -1, 0}, Case{0, 0, 1}, Case{0, 1, 2}}) {
        SCOPED_TRACE(c.fail_report);
        api = FakeStatus();
        logged.clear();
        server_ran = false;
        api.register_error = c.register_error;
        api.fail_report = c.fail_report;
        run_service_body(run, body());
        EXPECT_EQ(api.reports.size(), c.reports);
        EXPECT_EQ(logged, (std::vector<std::string>{"IO error in winapi call"}));
        EXPECT_FALSE(server_ran);
    }
}

TEST_F(ServiceRunTest, RefusedPlacementIsLoggedAndStopsWithAnErrorBeforeRunning) {
    placement = "refused to serve: helper.exe must be installed where only administrators can change it";
    run_service_body(run, body());
    EXPECT_EQ(api.calls, (std::vector<std::string>{"RegisterServiceCtrlHandlerExW OrvikHelperService",
                                                   "SetServiceStatus 2", "placement check", "SetServiceStatus 1"}));
    EXPECT_EQ(logged, std::vector<std::string>{*placement});
    ASSERT_EQ(api.reports.size(), 2u);
    expect_record(api.reports[1].status, SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, 0);
    EXPECT_FALSE(server_ran);
}

TEST_F(ServiceRunTest, ListenerSetUpFailureIsLoggedAndStopsWithTheError) {
    listener_failure = ListenerFailure{"error binding to 127.0.0.1:45678: address in use", kAddressInUse};
    run_service_body(run, body());
    EXPECT_EQ(logged, (std::vector<std::string>{"error binding to 127.0.0.1:45678: address in use"}));
    ASSERT_EQ(api.reports.size(), 3u);
    expect_record(api.reports[2].status, SERVICE_STOPPED, 0, kAddressInUse, 0);
    // No code from the server still ends non-zero.
    EXPECT_NE(stopped_record_with_error(0).dwWin32ExitCode, 0u);
}

TEST_F(ServiceRunTest, HandlerAnswers) {
    struct Case {
        DWORD control;
        DWORD answer;
        std::size_t threads;
    };
    const Case cases[] = {
        {SERVICE_CONTROL_INTERROGATE, NO_ERROR, 0},
        {SERVICE_CONTROL_PAUSE, ERROR_CALL_NOT_IMPLEMENTED, 0},
        {SERVICE_CONTROL_CONTINUE, ERROR_CALL_NOT_IMPLEMENTED, 0},
        {SERVICE_CONTROL_SHUTDOWN, ERROR_CALL_NOT_IMPLEMENTED, 0},
        {SERVICE_CONTROL_PARAMCHANGE, ERROR_CALL_NOT_IMPLEMENTED, 0},
        {SERVICE_CONTROL_STOP, NO_ERROR, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        threads.clear();
        EXPECT_EQ(service_control_handler(c.control, 0, nullptr, &run), c.answer);
        EXPECT_EQ(threads.size(), c.threads);
    }
    // The handler itself reported nothing and stopped nothing: the thread does that.
    EXPECT_TRUE(api.reports.empty());
    EXPECT_TRUE(events.empty());
}

TEST_F(ServiceRunTest, StopThreadStopsTheCoreReportsStoppedThenExitsWithZero) {
    run.status_handle = reinterpret_cast<SERVICE_STATUS_HANDLE>(0x5150);
    ASSERT_EQ(handle_control(run, SERVICE_CONTROL_STOP), NO_ERROR);
    ASSERT_EQ(threads.size(), 1u);
    threads[0]();
    EXPECT_EQ(events, (std::vector<std::string>{"stop_core", "exit 0"}));
    ASSERT_EQ(api.reports.size(), 1u);
    expect_record(api.reports[0].status, SERVICE_STOPPED, 0, NO_ERROR, 0);
}

TEST_F(ServiceRunTest, StopWithoutAThreadStillStops) {
    threads_available = false;
    run.status_handle = reinterpret_cast<SERVICE_STATUS_HANDLE>(0x5150);
    EXPECT_EQ(handle_control(run, SERVICE_CONTROL_STOP), NO_ERROR);
    EXPECT_EQ(events, (std::vector<std::string>{"stop_core", "exit 0"}));
    EXPECT_EQ(api.reports.size(), 1u);
}

}  // namespace
}  // namespace orvik
