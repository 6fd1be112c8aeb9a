// Starts through a directory link that another program flips, in a loop, between the
// pinned core's folder and one holding a different program (which leaves a marker file
// when it runs). Whatever the link names at each moment, only the verified file may run.
// Driven by core_race_test.sh, which makes the folders and flips the link; it passes the
// folder holding the link in ORVIK_RACE_DIR.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include "core/windows/core_launch.h"
#include "core/windows/core_process.h"
#include "core/windows/core_test_support.h"
#include "core/output_log.h"

namespace orvik {
namespace {

using namespace orvik::testing;

constexpr int kStarts = 150;
constexpr auto kTimeBudget = std::chrono::seconds(40);

DWORD tracked_pid() {
    std::lock_guard lock(CORE_PROCESS.mutex);
    return CORE_PROCESS.core ? GetProcessId(CORE_PROCESS.core->process.get()) : 0;
}

bool is_mismatch(const std::string& text) {
    return text.starts_with("The SHA256 hash of the program requesting execution is: ");
}

TEST(CoreRace, OnlyTheVerifiedFileRunsWhileTheLinkFlips) {
    wchar_t dir[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"ORVIK_RACE_DIR", dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) GTEST_SKIP() << "run through core_race_test.sh";
    const std::wstring root(dir, n);
    const std::string core = utf8(root + L"\\link\\race_core.exe");
    const std::wstring marker = root + L"\\other\\ran.marker";
    StopCoreAtEnd stop;

    int started = 0, refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + kTimeBudget;
    for (int i = 0; i < kStarts && std::chrono::steady_clock::now() < deadline; ++i) {
        const std::string arg = "race-" + std::to_string(i);
        mark_log();
        const std::string result = start_core(core, arg, std::nullopt);
        if (result.empty()) {
            ++started;
            // Its report proves it ran main: the other program would have left its marker first.
            ASSERT_TRUE(wait_for_log([&](const std::vector<std::string>& l) { return has_line(l, "arg=" + arg); }));
        } else {
            ++refused;
            EXPECT_TRUE(is_mismatch(result) || result.starts_with("Failed to confirm") ||
                        result.starts_with("Failed to open file: "))
                << result;
        }
        ASSERT_EQ(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES)
            << "the other program ran, start " << i << " answered \"" << result << "\"";
        const std::vector<DWORD> running = pids_named(L"race_core.exe");
        const DWORD tracked = tracked_pid();
        ASSERT_LE(running.size(), 1u) << "an untracked core survived";
        if (!running.empty()) {
            ASSERT_EQ(running.front(), tracked) << "the running core is not the tracked one";
        }
    }
    std::printf("%d starts, %d refused while the link named the other program\n", started, refused);
    // Both outcomes must have been seen, or the link did not flip during the run.
    EXPECT_GT(started, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace orvik
