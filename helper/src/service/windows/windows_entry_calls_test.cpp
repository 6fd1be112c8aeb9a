#include "service/windows/windows_entry_calls.h"

#include <gtest/gtest.h>

#include "entry/exit_status.h"

namespace orvik {
namespace {

// The status an elevated caller sees for each failed step.
TEST(WindowsEntryStatus, EachFailedStepHasItsStatus) {
    struct Case {
        WinError error;
        int status;
    } cases[] = {
        {{"placement", 0, "helper.exe must be installed ..."}, EXIT_PLACEMENT},
        {{"keep", 0, "no key"}, EXIT_USAGE},
        {{"OpenSCManagerW", ERROR_ACCESS_DENIED}, EXIT_NOT_ADMIN},
        {{"OpenSCManagerW", RPC_S_SERVER_UNAVAILABLE}, EXIT_SERVICE_MANAGER},
        {{"QueryServiceStatusEx", ERROR_INVALID_HANDLE}, EXIT_SERVICE_MANAGER},
        {{"CreateServiceW", ERROR_SERVICE_MARKED_FOR_DELETE}, EXIT_SERVICE_MANAGER},
        {{"ChangeServiceConfigW", ERROR_INVALID_PARAMETER}, EXIT_SERVICE_MANAGER},
        {{"ChangeServiceConfig2W", ERROR_INVALID_PARAMETER}, EXIT_SERVICE_MANAGER},
        {{"StartServiceW", ERROR_SERVICE_DISABLED}, EXIT_NOT_RUNNING},
        {{"RegSetValueExW", ERROR_ACCESS_DENIED}, EXIT_FAILED},
        {{"GetModuleFileNameW", ERROR_INSUFFICIENT_BUFFER}, EXIT_FAILED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(install_failure_status(c.error), c.status) << c.error.call << " " << c.error.code;
    }
}

TEST(WindowsEntryStatus, UninstallThatCouldNotRemoveIsAFailure) {
    const Failure denied =
        uninstall_failure({ScmRemoval::What::not_removed, WinError{"OpenServiceW", ERROR_ACCESS_DENIED}});
    EXPECT_EQ(denied.status, EXIT_NOT_ADMIN);
    EXPECT_TRUE(denied.text.starts_with("OrvikHelperService was not removed: OpenServiceW failed")) << denied.text;
    const Failure other =
        uninstall_failure({ScmRemoval::What::not_removed, WinError{"DeleteService", ERROR_INVALID_HANDLE}});
    EXPECT_EQ(other.status, EXIT_SERVICE_MANAGER);
}

}  // namespace
}  // namespace orvik
