#include "service/windows/service_install.h"

#include "service/windows/service_command_line.h"
#include "service/windows/key_store.h"
#include "service/windows/service_names.h"
#include "support/admin_only_windows.h"

namespace orvik {
namespace {

constexpr DWORD kInstallManagerAccess = SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE;
constexpr DWORD kUninstallManagerAccess = SC_MANAGER_CONNECT;
constexpr DWORD kStopAccess = SERVICE_STOP | SERVICE_QUERY_STATUS;
constexpr DWORD kDeleteAccess = DELETE;
constexpr DWORD kCreatedAccess = SERVICE_START | SERVICE_QUERY_STATUS | SERVICE_CHANGE_CONFIG;
constexpr DWORD kReregisterAccess = kStopAccess | kCreatedAccess;

// Deletes the registration if it can be opened for that; the failed call, if any
// (typically there is no such service). One already marked for delete is going.
std::expected<void, WinError> delete_existing_service(SC_HANDLE scm, ScmApi& api) {
    auto service = api.open_service(scm, SERVICE_NAME, kDeleteAccess);
    if (!service) return std::unexpected(WinError{"OpenServiceW", service.error()});
    const ScmHandle owned(api, *service);
    auto deleted = api.delete_service(owned.get());
    if (!deleted && deleted.error() != ERROR_SERVICE_MARKED_FOR_DELETE) {
        return std::unexpected(WinError{"DeleteService", deleted.error()});
    }
    return {};
}

// A registration deleted by an uninstall lingers, marked for delete, until the SCM has let
// go of the old service (its process may still be ending after it reported STOPPED):
// creating the new one waits for that, as long as the stop wait, polling at the same pace.
std::expected<SC_HANDLE, DWORD> create_after_old_is_gone(SC_HANDLE scm, ScmApi& api, WaitClock& clock,
                                                         const ServiceConfig& config) {
    const auto deadline = clock.now() + STOP_WAIT_LIMIT;
    for (;;) {
        auto created = api.create_service(scm, config);
        if (created || created.error() != ERROR_SERVICE_MARKED_FOR_DELETE || clock.now() >= deadline) {
            return created;
        }
        clock.sleep_for(STOP_POLL_INTERVAL);
    }
}

// Restarts after a failure, also one that is no crash: a STOPPED with a non-zero exit
// code, as when the listener could not be set up. Windows (since Vista) takes both
// levels, counts the failures and restarts after each delay. Wine's SCM restarts
// nothing and answers ERROR_INVALID_LEVEL for a level it does not keep: that SCM has
// no failure actions to set, which is no reason to fail the installation.
std::expected<void, WinError> configure_failure_actions(SC_HANDLE service, ScmApi& api) {
    FailureActions actions{.reset_seconds = FAILURE_RESET_SECONDS, .actions = {}};
    for (DWORD delay : FAILURE_RESTART_DELAYS_MS) actions.actions.push_back(SC_ACTION{SC_ACTION_RESTART, delay});
    auto set = api.set_failure_actions(service, actions);
    if (set) set = api.set_failure_actions_flag(service, true);
    if (!set && set.error() != ERROR_INVALID_LEVEL)
        return std::unexpected(WinError{"ChangeServiceConfig2W", set.error()});
    return {};
}

// Right after boot the SCM may still be starting services, and refuses a start with
// "database locked" meanwhile: retried at the stop wait's pace, as long as it.
std::expected<void, DWORD> start_when_unlocked(SC_HANDLE service, ScmApi& api, WaitClock& clock) {
    const auto deadline = clock.now() + STOP_WAIT_LIMIT;
    for (;;) {
        auto started = api.start_service(service);
        if (started || started.error() != ERROR_SERVICE_DATABASE_LOCKED || clock.now() >= deadline) return started;
        clock.sleep_for(STOP_POLL_INTERVAL);
    }
}

// A failure, with what it leaves.
std::unexpected<WinError> left(WinError error, std::string_view what) {
    error.refusal = describe(error) + std::string(what);
    return std::unexpected(std::move(error));
}

ServiceConfig service_config(const std::wstring& executable_path) {
    return ServiceConfig{
        .name = SERVICE_NAME,
        .display_name = SERVICE_DISPLAY_NAME,
        .access = kCreatedAccess,
        .service_type = SERVICE_WIN32_OWN_PROCESS,
        .start_type = SERVICE_AUTO_START,
        .error_control = SERVICE_ERROR_NORMAL,
        // The key never goes onto the stored command line: it would be readable there.
        .command_line = build_service_command_line(executable_path, {L"--service"}),
    };
}

std::expected<void, WinError> wait_until_stopped(SC_HANDLE service, ScmApi& api, WaitClock& clock) {
    auto status = api.query_status(service);
    if (!status) return std::unexpected(WinError{"QueryServiceStatusEx", status.error()});
    if (status->dwCurrentState != SERVICE_STOPPED && status->dwCurrentState != SERVICE_STOP_PENDING) {
        (void)api.control_service(service, SERVICE_CONTROL_STOP);  // the wait below decides
    }

    const auto deadline = clock.now() + STOP_WAIT_LIMIT;
    while (clock.now() < deadline) {
        status = api.query_status(service);
        if (!status || status->dwCurrentState == SERVICE_STOPPED) break;
        clock.sleep_for(STOP_POLL_INTERVAL);
    }
    return {};
}

std::expected<void, WinError> store_requested_key(const InstallRequest& request, const ServiceControlDeps& deps) {
    if (request.key == InstallRequest::Key::keep) return {};
    const bool given = request.key == InstallRequest::Key::given;
    return deps.store_key(given ? std::optional(request.text) : std::nullopt);
}

// The failure actions and the start, on the registration just written.
std::expected<void, WinError> configure_and_start(SC_HANDLE service, ScmApi& api, WaitClock& clock) {
    if (auto configured = configure_failure_actions(service, api); !configured) {
        return left(configured.error(), "; the service is registered but was not started");
    }
    if (auto started = start_when_unlocked(service, api, clock); !started) {
        return left(WinError{"StartServiceW", started.error()},
                    "; the service is registered (automatic start) but not running");
    }
    return {};
}

enum class Reregistered { done, marked_for_delete };

// Stops the registered service and points it at this program in place: a failure before
// the new settings are written leaves the old registration and its key as they were.
// One that an uninstall marked for delete cannot be changed and is left to go.
std::expected<Reregistered, WinError> reregister(SC_HANDLE service, const InstallRequest& request,
                                                 const std::wstring& executable, const ServiceControlDeps& deps) {
    if (auto stopped = wait_until_stopped(service, deps.scm, deps.clock); !stopped) {
        return left(stopped.error(), "; nothing was changed");
    }
    auto changed = deps.scm.change_config(service, service_config(executable));
    if (!changed && changed.error() == ERROR_SERVICE_MARKED_FOR_DELETE) return Reregistered::marked_for_delete;
    if (!changed) {
        return left(WinError{"ChangeServiceConfigW", changed.error()},
                    "; the old registration and its key are left as they were, the service stopped");
    }
    if (auto stored = store_requested_key(request, deps); !stored) {
        return left(stored.error(), "; the service is registered at this program, stopped, with the key it had");
    }
    if (auto done = configure_and_start(service, deps.scm, deps.clock); !done) return std::unexpected(done.error());
    return Reregistered::done;
}

std::expected<void, WinError> register_new(SC_HANDLE scm, const InstallRequest& request, const std::wstring& executable,
                                           const ServiceControlDeps& deps) {
    if (auto stored = store_requested_key(request, deps); !stored) return stored;
    auto created = create_after_old_is_gone(scm, deps.scm, deps.clock, service_config(executable));
    if (!created) {
        return left(WinError{"CreateServiceW", created.error()}, "; no service is registered: run install again");
    }
    const ScmHandle service(deps.scm, *created);
    return configure_and_start(service.get(), deps.scm, deps.clock);
}

}  // namespace

std::string placement_refusal(std::string_view reason) {
    return "helper.exe must be installed where only administrators can change it (under Program Files): " +
           std::string(reason);
}

std::expected<std::wstring, WinError> own_executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return std::unexpected(WinError{"GetModuleFileNameW", GetLastError()});
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768) return std::unexpected(WinError{"GetModuleFileNameW", ERROR_INSUFFICIENT_BUFFER});
        path.resize(path.size() * 2);  // truncated: the path is longer than the buffer
    }
}

ServiceControlDeps system_service_control() {
    return ServiceControlDeps{
        .scm = system_scm(),
        .clock = system_wait_clock(),
        .executable_path = own_executable_path,
        .store_key = [](const std::optional<std::string>& key) { return store_auth_key(key); },
        .unprotected_placement = unprotected_service_placement,
        .key_stored = [] { return read_stored_auth_key().has_value(); },
    };
}

std::optional<std::string> unprotected_service_placement(const std::wstring& path) {
    // The installing administrator's own user is not trusted: that user's unelevated
    // processes could then plant a DLL for the service.
    return unprotected_placement(path, trusted_sids(false));
}

std::expected<void, WinError> stop_service_and_wait(SC_HANDLE scm, ScmApi& api, WaitClock& clock) {
    auto opened = api.open_service(scm, SERVICE_NAME, kStopAccess);
    if (!opened) return {};  // not there, or not ours to stop: counts as not running
    const ScmHandle service(api, *opened);
    return wait_until_stopped(service.get(), api, clock);
}

std::expected<void, WinError> install_service(const InstallRequest& request, const ServiceControlDeps& deps) {
    auto executable = deps.executable_path();
    if (!executable) return std::unexpected(executable.error());
    if (auto reason = deps.unprotected_placement(*executable)) {
        return std::unexpected(WinError{"placement", 0, placement_refusal(*reason)});
    }

    ScmApi& api = deps.scm;
    auto opened = api.open_manager(kInstallManagerAccess);
    if (!opened) return std::unexpected(WinError{"OpenSCManagerW", opened.error()});
    const ScmHandle scm(api, *opened);
    const bool keep = request.key == InstallRequest::Key::keep;
    if (keep && !deps.key_stored()) return std::unexpected(WinError{"keep", 0, std::string(NO_STORED_KEY)});

    // The old registration is never deleted here: a new one that could not be created
    // would leave none.
    {
        auto existing = api.open_service(scm.get(), SERVICE_NAME, kReregisterAccess);
        if (!existing && existing.error() != ERROR_SERVICE_DOES_NOT_EXIST) {
            return left(WinError{"OpenServiceW", existing.error()}, "; nothing was changed");
        }
        if (existing) {
            const ScmHandle service(api, *existing);
            auto reregistered = reregister(service.get(), request, *executable, deps);
            if (!reregistered) return std::unexpected(reregistered.error());
            if (*reregistered == Reregistered::done) return {};
        }  // closed: a registration marked for delete goes once no handle is open
    }
    return register_new(scm.get(), request, *executable, deps);
}

std::expected<ScmRemoval, WinError> uninstall_service(const ServiceControlDeps& deps) {
    ScmApi& api = deps.scm;
    auto opened = api.open_manager(kUninstallManagerAccess);
    if (!opened) return std::unexpected(WinError{"OpenSCManagerW", opened.error()});
    const ScmHandle scm(api, *opened);

    if (auto stopped = stop_service_and_wait(scm.get(), api, deps.clock); !stopped) {
        return std::unexpected(stopped.error());
    }
    auto deleted = delete_existing_service(scm.get(), api);
    (void)deps.store_key(std::nullopt);  // a key left behind is not worth failing over
    if (deleted) return ScmRemoval{ScmRemoval::What::removed};
    if (deleted.error().code == ERROR_SERVICE_DOES_NOT_EXIST) return ScmRemoval{ScmRemoval::What::not_installed};
    return ScmRemoval{ScmRemoval::What::not_removed, deleted.error()};
}

}  // namespace orvik
