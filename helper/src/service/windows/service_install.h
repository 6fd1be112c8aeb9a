#pragma once
// Registering, starting, stopping and removing the service with the SCM.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "entry/run_entry.h"
#include "service/windows/scm_api.h"
#include "service/windows/win_error.h"

namespace orvik {

inline constexpr std::chrono::seconds STOP_WAIT_LIMIT{8};
inline constexpr std::chrono::milliseconds STOP_POLL_INTERVAL{250};

// After a failure the SCM restarts the service after 5 s, then 30 s, then 60 s (and
// at 60 s from then on); a day without failure starts the count again.
inline constexpr DWORD FAILURE_RESET_SECONDS = 24 * 60 * 60;
inline constexpr DWORD FAILURE_RESTART_DELAYS_MS[] = {5'000, 30'000, 60'000};

struct ServiceControlDeps {
    ScmApi& scm;
    WaitClock& clock;
    std::function<std::expected<std::wstring, WinError>()> executable_path;
    std::function<std::expected<void, WinError>(const std::optional<std::string>&)> store_key;
    // Why someone other than an administrator could change the program at this path or a
    // folder above it; nothing when nobody can.
    std::function<std::optional<std::string>(const std::wstring&)> unprotected_placement;
    // Whether the key store holds a key, for --keep-auth-key.
    std::function<bool()> key_stored;
};

// The real SCM, clock, module path and KEY_STORE.
ServiceControlDeps system_service_control();

// Refuses, before anything is changed, a program that someone other than an
// administrator could change (the service runs it as LocalSystem, with the DLLs it
// finds beside itself; the error's call is "placement"), and a request to keep a key
// when none is stored (call "keep"). An existing registration is stopped and changed in
// place to point at this program (ChangeServiceConfigW), and only then is the key given
// kept (or the key store emptied, or left for keep); with none, the key is kept first and
// the service created. Never deletes a registration. Then sets the failure actions and
// starts the service. A failure says what it leaves.
std::expected<void, WinError> install_service(const InstallRequest& request, const ServiceControlDeps& deps);

// What uninstall found and did.
struct ScmRemoval {
    enum class What {
        removed,        // the registration is deleted (or was already marked for delete)
        not_installed,  // there was none (OpenServiceW: ERROR_SERVICE_DOES_NOT_EXIST)
        not_removed,    // there may be one, and it could not be deleted: `reason` tells why
    };
    What what;
    std::optional<WinError> reason = {};
};

// Stops and deletes the service and empties the key store; no service is no error, and
// neither is one that cannot be opened or deleted (not_removed tells which call failed).
std::expected<ScmRemoval, WinError> uninstall_service(const ServiceControlDeps& deps);

// Asks a running instance to stop and waits at most STOP_WAIT_LIMIT for SERVICE_STOPPED.
std::expected<void, WinError> stop_service_and_wait(SC_HANDLE scm, ScmApi& api, WaitClock& clock);

// The diagnostic of an install refused for where the program is: why, naming the object.
std::string placement_refusal(std::string_view reason);

// Why someone other than an administrator could change the program at `path` or a folder
// above it, by the rule install applies; nothing when nobody can.
std::optional<std::string> unprotected_service_placement(const std::wstring& path);

// The full path of this process's executable.
std::expected<std::wstring, WinError> own_executable_path();

}  // namespace orvik
