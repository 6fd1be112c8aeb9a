#include "service/windows/service_install.h"

#include <gtest/gtest.h>

#include <map>

#include "entry/exit_status.h"
#include "service/windows/fake_scm.h"
#include "service/windows/windows_entry_calls.h"
#include "support/win_error_text.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeScm;
using testing::kQueryFails;
using Calls = std::vector<std::string>;

class ServiceInstall : public ::testing::Test {
protected:
    FakeScm scm;
    FakeClock clock;
    std::vector<std::optional<std::string>> stored;
    std::optional<WinError> store_failure;
    std::optional<WinError> path_failure;
    std::optional<std::string> placement;  // why the program's place is refused
    std::vector<std::wstring> placements_checked;
    bool key_is_stored = false;

    ServiceControlDeps deps() {
        return ServiceControlDeps{
            .scm = scm,
            .clock = clock,
            .executable_path = [this]() -> std::expected<std::wstring, WinError> {
                if (path_failure) return std::unexpected(*path_failure);
                return L"C:\\Program Files\\Orvik\\helper.exe";
            },
            .store_key = [this](const std::optional<std::string>& key) -> std::expected<void, WinError> {
                stored.push_back(key);
                if (store_failure) return std::unexpected(*store_failure);
                return {};
            },
            .unprotected_placement = [this](const std::wstring& path) -> std::optional<std::string> {
                placements_checked.push_back(path);
                return placement;
            },
            .key_stored = [this] { return key_is_stored; },
        };
    }
    void expect_all_closed() { EXPECT_EQ(scm.open_handles, 0); }
    static InstallRequest given(std::string key) { return InstallRequest{InstallRequest::Key::given, std::move(key)}; }
};

// The calls of each way through install: the registration there is changed in place
// after a stop, never deleted; only with none is one created.
TEST_F(ServiceInstall, EachInstallMakesItsExactCalls) {
    const Calls reregister_tail = {
        "ChangeServiceConfigW",
        "ChangeServiceConfig2W FAILURE_ACTIONS",
        "ChangeServiceConfig2W FAILURE_ACTIONS_FLAG 1",
        "StartServiceW",
        "CloseServiceHandle",
        "CloseServiceHandle",
    };
    const Calls open = {"OpenSCManagerW 0x3", "OpenServiceW OrvikHelperService 0x36"};
    auto join = [](Calls a, const Calls& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        std::vector<DWORD> states;
        std::map<std::string, DWORD> failures;
        Calls calls;
        std::size_t sleeps;
        bool key_stored;
        int status;  // 0: installed
    } cases[] = {
        {"fresh install",
         {},
         {{"OpenServiceW", ERROR_SERVICE_DOES_NOT_EXIST}},
         {"OpenSCManagerW 0x3", "OpenServiceW OrvikHelperService 0x36", "CreateServiceW 0x16",
          "ChangeServiceConfig2W FAILURE_ACTIONS", "ChangeServiceConfig2W FAILURE_ACTIONS_FLAG 1", "StartServiceW",
          "CloseServiceHandle", "CloseServiceHandle"},
         0,
         true,
         0},
        {"over a stopped service",
         {SERVICE_STOPPED},
         {},
         join(join(open, {"QueryServiceStatusEx", "QueryServiceStatusEx"}), reregister_tail),
         0,
         true,
         0},
        {"over a running service",
         {SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOP_PENDING, SERVICE_STOPPED},
         {},
         join(join(open, {"QueryServiceStatusEx", "ControlService 1", "QueryServiceStatusEx", "QueryServiceStatusEx",
                          "QueryServiceStatusEx"}),
              reregister_tail),
         2,
         true,
         0},
        {"ChangeServiceConfigW failing",
         {SERVICE_RUNNING, SERVICE_STOPPED},
         {{"ChangeServiceConfigW", ERROR_INVALID_PARAMETER}},
         join(open, {"QueryServiceStatusEx", "ControlService 1", "QueryServiceStatusEx", "ChangeServiceConfigW",
                     "CloseServiceHandle", "CloseServiceHandle"}),
         0,
         false,
         EXIT_SERVICE_MANAGER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scm = FakeScm();
        clock = FakeClock();
        stored.clear();
        scm.states = c.states;
        scm.failures = c.failures;
        auto r = install_service(given("k\"ey with space"), deps());
        EXPECT_EQ(r ? 0 : install_failure_status(r.error()), c.status);
        EXPECT_EQ(scm.calls, c.calls);
        EXPECT_EQ(clock.sleeps.size(), c.sleeps);
        EXPECT_EQ(stored.size(), c.key_stored ? 1u : 0u) << "the key store was written, or not";
        if (!r) {
            EXPECT_EQ(describe(r.error()),
                      "ChangeServiceConfigW failed: " + io_error_text(ERROR_INVALID_PARAMETER) +
                          "; the old registration and its key are left as they were, the service stopped");
        }
        expect_all_closed();
        if (!r) continue;
        EXPECT_EQ(stored[0], "k\"ey with space");
        const auto& written = scm.created.empty() ? scm.changed : scm.created;
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(scm.created.size() + scm.changed.size(), 1u);
        const ServiceConfig& w = written[0];
        EXPECT_EQ(w.display_name, L"Orvik Helper Service");
        EXPECT_EQ(w.service_type, 0x10u);
        EXPECT_EQ(w.start_type, 2u);
        EXPECT_EQ(w.error_control, 1u);
        // The key is kept in the store, never on the command line.
        EXPECT_EQ(w.command_line, L"\"C:\\Program Files\\Orvik\\helper.exe\" --service");
        if (!scm.created.empty()) {
            EXPECT_EQ(w.name, L"OrvikHelperService");
        }
        // Failure actions as on a fresh install.
        EXPECT_EQ(scm.failure_actions.size(), 1u);
    }
}

TEST_F(ServiceInstall, FailureActionsRestartAfter5Then30Then60SecondsResetAfterADay) {
    scm.failures["OpenServiceW"] = ERROR_SERVICE_DOES_NOT_EXIST;
    ASSERT_TRUE(install_service(given("00"), deps()));
    ASSERT_EQ(scm.failure_actions.size(), 1u);
    const FailureActions& a = scm.failure_actions[0];
    EXPECT_EQ(a.reset_seconds, 86400u);
    ASSERT_EQ(a.actions.size(), 3u);
    const DWORD delays[] = {5000, 30000, 60000};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(a.actions[i].Type, SC_ACTION_RESTART);
        EXPECT_EQ(a.actions[i].Delay, delays[i]);
    }
    // SC_ACTION_RESTART needs SERVICE_START on the handle, the change SERVICE_CHANGE_CONFIG
    // (a re-registration's handle, 0x36, has both too).
    EXPECT_EQ(scm.created[0].access & (SERVICE_START | SERVICE_CHANGE_CONFIG),
              static_cast<DWORD>(SERVICE_START | SERVICE_CHANGE_CONFIG));
    expect_all_closed();
}

TEST_F(ServiceInstall, AnScmWithoutFailureActionsStillGetsTheServiceStarted) {
    scm.failures["ChangeServiceConfig2W FAILURE_ACTIONS_FLAG"] = ERROR_INVALID_LEVEL;
    ASSERT_TRUE(install_service(given("00"), deps()));
    EXPECT_EQ(scm.calls.back(), "CloseServiceHandle");
    EXPECT_EQ(std::count(scm.calls.begin(), scm.calls.end(), "StartServiceW"), 1);
    expect_all_closed();
}

TEST_F(ServiceInstall, StartRetriesWhileTheDatabaseIsLockedWithinTheStopWait) {
    scm.failures["OpenServiceW"] = ERROR_SERVICE_DOES_NOT_EXIST;
    scm.database_locked = 3;
    ASSERT_TRUE(install_service(given("00"), deps()));
    EXPECT_EQ(std::count(scm.calls.begin(), scm.calls.end(), "StartServiceW"), 4);
    EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>{250ms, 250ms, 250ms}));
    expect_all_closed();

    // Still locked after 8 s: the start's error.
    scm = FakeScm();
    clock = FakeClock();
    scm.failures["OpenServiceW"] = ERROR_SERVICE_DOES_NOT_EXIST;
    scm.database_locked = 1000;
    auto r = install_service(given("00"), deps());
    ASSERT_FALSE(r);
    EXPECT_STREQ(r.error().call, "StartServiceW");
    EXPECT_EQ(r.error().code, static_cast<DWORD>(ERROR_SERVICE_DATABASE_LOCKED));
    EXPECT_EQ(clock.sleeps.size(), 32u);
    expect_all_closed();
}

TEST_F(ServiceInstall, InstallWithoutKeyEmptiesTheStore) {
    scm.failures["OpenServiceW"] = ERROR_SERVICE_DOES_NOT_EXIST;
    ASSERT_TRUE(install_service(InstallRequest{}, deps()));
    EXPECT_EQ(stored, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(scm.created.size(), 1u);
    expect_all_closed();
}

// The first query finds the stop already under way and the loop's first query sees STOPPED, so
// nothing sleeps. Uninstalling creates nothing and opens the manager with connect only (0x1).
TEST_F(ServiceInstall, StopPendingGetsNoControlOnlyTheWait) {
    scm.states = {SERVICE_STOP_PENDING, SERVICE_STOPPED};
    ASSERT_TRUE(uninstall_service(deps()));
    EXPECT_EQ(scm.calls, (Calls{
                             "OpenSCManagerW 0x1",
                             "OpenServiceW OrvikHelperService 0x24",
                             "QueryServiceStatusEx",
                             "QueryServiceStatusEx",
                             "CloseServiceHandle",
                             "OpenServiceW OrvikHelperService 0x10000",
                             "DeleteService",
                             "CloseServiceHandle",
                             "CloseServiceHandle",
                         }));
    EXPECT_EQ(stored, (std::vector<std::optional<std::string>>{std::nullopt}));
    expect_all_closed();
}

TEST_F(ServiceInstall, WaitEndsAtTheEightSecondDeadlineAndInstallGoesOn) {
    scm.states = {SERVICE_RUNNING};                                     // never stops
    scm.failures["ControlService"] = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;  // ignored
    ASSERT_TRUE(install_service(given("00"), deps()));
    // Polls at 0, 250, ..., 7750 ms; at 8000 ms the deadline has been reached.
    EXPECT_EQ(clock.sleeps.size(), 32u);
    for (auto s : clock.sleeps) EXPECT_EQ(s, 250ms);
    EXPECT_EQ(std::count(scm.calls.begin(), scm.calls.end(), "QueryServiceStatusEx"), 1 + 32);
    EXPECT_EQ(scm.changed.size(), 1u);
    expect_all_closed();
}

// An uninstall's registration, marked for delete, cannot be changed: it is let go (the
// handle closed first, or it would linger) and a new one created once it is gone.
TEST_F(ServiceInstall, CreationWaitsWhileTheOldRegistrationIsMarkedForDelete) {
    scm.failures["ChangeServiceConfigW"] = ERROR_SERVICE_MARKED_FOR_DELETE;
    scm.marked_for_delete = 2;
    ASSERT_TRUE(install_service(given("00"), deps()));
    const auto change = std::find(scm.calls.begin(), scm.calls.end(), "ChangeServiceConfigW");
    ASSERT_NE(change, scm.calls.end());
    EXPECT_EQ(*(change + 1), "CloseServiceHandle");
    EXPECT_EQ(*(change + 2), "CreateServiceW 0x16");
    EXPECT_EQ(std::count(scm.calls.begin(), scm.calls.end(), "CreateServiceW 0x16"), 3);
    EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>{250ms, 250ms}));
    EXPECT_EQ(scm.created.size(), 1u);
    EXPECT_EQ(scm.calls.back(), "CloseServiceHandle");
    expect_all_closed();
}

TEST_F(ServiceInstall, RegistrationStillMarkedForDeleteAfterTheWaitIsAnError) {
    scm.failures["ChangeServiceConfigW"] = ERROR_SERVICE_MARKED_FOR_DELETE;
    scm.marked_for_delete = 1000;
    auto result = install_service(given("00"), deps());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    EXPECT_EQ(clock.sleeps.size(), 32u);
    EXPECT_EQ(std::count(scm.calls.begin(), scm.calls.end(), "CreateServiceW 0x16"), 33);
    EXPECT_TRUE(scm.created.empty());
    expect_all_closed();
}

TEST_F(ServiceInstall, ClockThatJumpsPastTheDeadlineEndsTheWait) {
    scm.states = {SERVICE_RUNNING};
    ScmApi& api = scm;
    auto opened = api.open_manager(SC_MANAGER_CONNECT);
    {
        // Closed at the end of this block, before the open handles are counted below.
        const ScmHandle manager(api, *opened);
        clock.t += 1h;  // only the distance from the start of the wait counts
        struct Jumping final : WaitClock {
            FakeClock& inner;
            explicit Jumping(FakeClock& c) : inner(c) {}
            std::chrono::steady_clock::time_point now() override { return inner.now(); }
            // Moves 9 s whatever was asked, past the 8 s limit, so the loop runs once. With the
            // query before the control that makes the two expected below.
            void sleep_for(std::chrono::milliseconds) override { inner.t += 9s; }
        } jumping(clock);
        ASSERT_TRUE(stop_service_and_wait(manager.get(), api, jumping));
    }
    EXPECT_EQ(std::count(scm.calls.begin(), scm.calls.end(), "QueryServiceStatusEx"), 2);
    expect_all_closed();
}

// Once the stop has been asked for, a failed query only breaks the loop, here before any sleep,
// and the uninstall carries on.
TEST_F(ServiceInstall, QueryFailureInsideTheWaitEndsItEarly) {
    scm.states = {SERVICE_RUNNING, kQueryFails};
    ASSERT_TRUE(uninstall_service(deps()));
    EXPECT_TRUE(clock.sleeps.empty());
    expect_all_closed();
}

TEST_F(ServiceInstall, FirstQueryFailureIsAnErrorAndNothingIsDeleted) {
    scm.states = {kQueryFails};
    auto r = install_service(given("00"), deps());
    ASSERT_FALSE(r);
    EXPECT_STREQ(r.error().call, "QueryServiceStatusEx");
    EXPECT_EQ(r.error().code, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(std::count(scm.calls.begin(), scm.calls.end(), "DeleteService"), 0);
    EXPECT_TRUE(scm.changed.empty());
    EXPECT_TRUE(stored.empty());
    expect_all_closed();
}

TEST_F(ServiceInstall, EachInstallFailureIsReportedSaysWhatIsLeftAndClosesEveryHandle) {
    struct Case {
        const char* call;
        bool registered;  // a registration is there before install
        const char* expected_call;
        bool store_attempted;
        const char* left;  // what the diagnostic says is left, or nothing
    } cases[] = {
        {"OpenSCManagerW", true, "OpenSCManagerW", false, nullptr},
        {"OpenServiceW", true, "OpenServiceW", false, "; nothing was changed"},
        {"CreateServiceW", false, "CreateServiceW", true, "; no service is registered"},
        {"ChangeServiceConfigW", true, "ChangeServiceConfigW", false, "; the old registration and its key are left"},
        {"ChangeServiceConfig2W FAILURE_ACTIONS", true, "ChangeServiceConfig2W", true, "; the service is registered"},
        {"ChangeServiceConfig2W FAILURE_ACTIONS_FLAG", false, "ChangeServiceConfig2W", true,
         "; the service is registered"},
        {"StartServiceW", true, "StartServiceW", true, "; the service is registered (automatic start)"},
        {"StartServiceW", false, "StartServiceW", true, "; the service is registered (automatic start)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + (c.registered ? " over a registration" : " with none"));
        scm = FakeScm();
        stored.clear();
        if (!c.registered) scm.failures["OpenServiceW"] = ERROR_SERVICE_DOES_NOT_EXIST;
        scm.failures[c.call] = ERROR_ACCESS_DENIED;
        auto r = install_service(given("00"), deps());
        ASSERT_FALSE(r);
        EXPECT_STREQ(r.error().call, c.expected_call);
        EXPECT_EQ(r.error().code, static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(stored.empty(), !c.store_attempted);
        if (c.left) {
            EXPECT_NE(describe(r.error()).find(c.left), std::string::npos) << describe(r.error());
        }
        EXPECT_EQ(std::count(scm.calls.begin(), scm.calls.end(), "DeleteService"), 0);
        expect_all_closed();
    }
}

TEST_F(ServiceInstall, StoreAndPathFailuresStopBeforeCreation) {
    store_failure = WinError{"RegCreateKeyExW", ERROR_ACCESS_DENIED};
    auto r = install_service(given("00"), deps());
    ASSERT_FALSE(r);
    EXPECT_STREQ(r.error().call, "RegCreateKeyExW");
    EXPECT_TRUE(scm.created.empty());
    expect_all_closed();

    store_failure.reset();
    stored.clear();
    path_failure = WinError{"GetModuleFileNameW", ERROR_NOT_ENOUGH_MEMORY};
    r = install_service(given("00"), deps());
    ASSERT_FALSE(r);
    EXPECT_STREQ(r.error().call, "GetModuleFileNameW");
    EXPECT_TRUE(stored.empty());
    EXPECT_TRUE(scm.created.empty());
    expect_all_closed();
}

// An upgrade re-registers the program where it runs now and leaves the store as it is.
TEST_F(ServiceInstall, KeepingTheKeyReplacesTheRegistrationOnly) {
    key_is_stored = true;
    ASSERT_TRUE(install_service(InstallRequest{InstallRequest::Key::keep, ""}, deps()));
    EXPECT_TRUE(stored.empty()) << "the store was written";
    ASSERT_EQ(scm.changed.size(), 1u);
    EXPECT_EQ(scm.changed[0].command_line, L"\"C:\\Program Files\\Orvik\\helper.exe\" --service");
    expect_all_closed();

    // Nothing stored: refused before the running service is stopped.
    scm = FakeScm();
    key_is_stored = false;
    scm.states = {SERVICE_RUNNING};
    auto r = install_service(InstallRequest{InstallRequest::Key::keep, ""}, deps());
    ASSERT_FALSE(r);
    EXPECT_STREQ(r.error().call, "keep");
    EXPECT_EQ(describe(r.error()), NO_STORED_KEY);
    EXPECT_EQ(scm.calls, (Calls{"OpenSCManagerW 0x3", "CloseServiceHandle"}));
    EXPECT_TRUE(stored.empty());
    expect_all_closed();
}

// A key store that cannot be written leaves the registration in place, with the key it had.
TEST_F(ServiceInstall, AStoreThatFailsDeletesNothing) {
    store_failure = WinError{"RegSetValueExW", ERROR_ACCESS_DENIED};
    const auto r = install_service(given("00"), deps());
    ASSERT_FALSE(r);
    EXPECT_NE(describe(r.error()).find("with the key it had"), std::string::npos) << describe(r.error());
    EXPECT_EQ(std::count(scm.calls.begin(), scm.calls.end(), "DeleteService"), 0);
    EXPECT_EQ(std::count(scm.calls.begin(), scm.calls.end(), "StartServiceW"), 0);
    expect_all_closed();
}

TEST_F(ServiceInstall, AProgramOthersCouldChangeIsRefusedBeforeAnythingChanges) {
    scm.states = {SERVICE_RUNNING};
    placement = "C:\\Users\\alice\\Downloads is owned by S-1-5-21-1-2-3-1001";
    const auto r = install_service(given("00"), deps());
    ASSERT_FALSE(r);
    EXPECT_EQ(describe(r.error()), placement_refusal(*placement));
    EXPECT_EQ(placements_checked, std::vector<std::wstring>{L"C:\\Program Files\\Orvik\\helper.exe"});
    EXPECT_TRUE(scm.calls.empty()) << "the SCM was reached";
    EXPECT_TRUE(stored.empty());
}

TEST_F(ServiceInstall, UninstallWithoutRightsChangesNothingAndSucceeds) {
    // Connect rights only: the service opens neither for stop nor for delete.
    scm.failures["OpenServiceW"] = ERROR_ACCESS_DENIED;
    store_failure = WinError{"RegDeleteKeyW", ERROR_ACCESS_DENIED};
    auto r = uninstall_service(deps());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->what, ScmRemoval::What::not_removed);
    ASSERT_TRUE(r->reason);
    EXPECT_STREQ(r->reason->call, "OpenServiceW");
    EXPECT_EQ(r->reason->code, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(std::count(scm.calls.begin(), scm.calls.end(), "DeleteService"), 0);
    expect_all_closed();
}

// What uninstall reports: removed, nothing there, or there and not deleted.
TEST_F(ServiceInstall, UninstallTellsWhatItFound) {
    struct Case {
        const char* name;
        std::map<std::string, DWORD> failures;
        ScmRemoval::What what;
        const char* failed_call;  // of the reason, for not_removed
    } cases[] = {
        {"deleted", {}, ScmRemoval::What::removed, nullptr},
        {"already marked for delete",
         {{"DeleteService", ERROR_SERVICE_MARKED_FOR_DELETE}},
         ScmRemoval::What::removed,
         nullptr},
        {"none there", {{"OpenServiceW", ERROR_SERVICE_DOES_NOT_EXIST}}, ScmRemoval::What::not_installed, nullptr},
        {"delete refused", {{"DeleteService", ERROR_ACCESS_DENIED}}, ScmRemoval::What::not_removed, "DeleteService"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scm.failures = c.failures;
        stored.clear();
        auto r = uninstall_service(deps());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->what, c.what);
        EXPECT_EQ(r->reason.has_value(), c.failed_call != nullptr);
        if (c.failed_call && r->reason) {
            EXPECT_STREQ(r->reason->call, c.failed_call);
        }
        EXPECT_EQ(stored, (std::vector<std::optional<std::string>>{std::nullopt}));
        expect_all_closed();
    }
}

// own_executable_path must cut its buffer to the returned length: zeros left at the end would make
// ends_with fail.
TEST(OwnExecutablePath, IsTheRunningProgram) {
    auto path = own_executable_path();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->ends_with(L"service_windows_test.exe")) << path->size();
}

}  // namespace
}  // namespace orvik
