// Starts the pinned core from ROOT\cur while another program swaps ROOT\cur and ROOT\alt
// by rename as fast as it can; ROOT\alt holds a different program under the same name,
// which leaves a marker file beside itself when it runs. Whichever folder the name
// reaches at each moment, only the verified file may run.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "core/windows/core_process.h"
#include "core/windows/core_test_support.h"
#include "core/output_log.h"

namespace orvik {
namespace {

using namespace orvik::testing;

constexpr int kStarts = 300;
constexpr auto kTimeBudget = std::chrono::seconds(40);
constexpr int kSwapperSeconds = 50;

// A folder of its own right under C:\ (the prefix is shared), removed with its two
// levels at the end.
class RaceFolders {
public:
    RaceFolders() {
        root_ = L"C:\\race_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount64());
        CreateDirectoryW(root_.c_str(), nullptr);
        // "swap" is the swapper's to make.
        for (const wchar_t* sub : {L"\\cur", L"\\alt"}) CreateDirectoryW((root_ + sub).c_str(), nullptr);
    }
    ~RaceFolders() {
        for (const wchar_t* sub : kSubs) {
            for (const wchar_t* file : {L"\\swap_core.exe", L"\\ran.marker"}) DeleteFileW((root_ + sub + file).c_str());
            RemoveDirectoryW((root_ + sub).c_str());
        }
        RemoveDirectoryW(root_.c_str());
    }
    const std::wstring& root() const { return root_; }
    bool marker_left() const {
        for (const wchar_t* sub : kSubs) {
            if (GetFileAttributesW((root_ + sub + L"\\ran.marker").c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        }
        return false;
    }

private:
    static constexpr const wchar_t* kSubs[] = {L"\\cur", L"\\alt", L"\\swap"};
    std::wstring root_;
};

bool is_refusal(const std::string& text) {
    return text.starts_with("The SHA256 hash of the program requesting execution is: ") ||
           text.starts_with("Failed to open file: ") || text.starts_with("Failed to confirm");
}

TEST(CoreRenameRace, OnlyTheVerifiedFileRunsWhileItsFolderIsSwapped) {
    RaceFolders folders;
    const std::wstring& root = folders.root();
    ASSERT_TRUE(CopyFileW(sample_core_path().c_str(), (root + L"\\cur\\swap_core.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((program_directory() + L"sample_core_marker.exe").c_str(),
                          (root + L"\\alt\\swap_core.exe").c_str(), FALSE));
    const Child swapper = spawn(program_directory() + L"core_folder_swapper.exe",
                                L"\"" + root + L"\" " + std::to_wstring(kSwapperSeconds));
    ASSERT_TRUE(swapper.process);
    StopCoreAtEnd stop;

    int started = 0, refused = 0, i = 0;
    const auto deadline = std::chrono::steady_clock::now() + kTimeBudget;
    for (; i < kStarts && std::chrono::steady_clock::now() < deadline; ++i) {
        const std::string arg = "swap-" + std::to_string(i);
        mark_log();
        const std::string result = start_core(utf8(root + L"\\cur\\swap_core.exe"), arg, std::nullopt);
        if (result.empty()) {
            ++started;
            // Its report proves it ran main: the other program would have left its marker first.
            ASSERT_TRUE(wait_for_log([&](const std::vector<std::string>& l) { return has_line(l, "arg=" + arg); }));
            // A running image keeps its folder from being renamed under Wine: the swaps
            // happen between a stop and the next start's open.
            stop_core();
        } else {
            ++refused;
            EXPECT_TRUE(is_refusal(result)) << result;
        }
        ASSERT_FALSE(folders.marker_left()) << "the other program ran, start " << i << " answered \"" << result << "\"";
        ASSERT_LE(pids_named(L"swap_core.exe").size(), 1u) << "an untracked core survived";
    }
    stop_core();
    DWORD swapper_state = 0;
    GetExitCodeProcess(swapper.process.get(), &swapper_state);
    EXPECT_EQ(swapper_state, STILL_ACTIVE) << "the swapper ended early";
    terminate(swapper);
    std::printf("%d starts: %d launched the pinned core, %d refused\n", i, started, refused);
    EXPECT_FALSE(folders.marker_left());
    EXPECT_GT(started, 0);
    EXPECT_GT(refused, 0) << "the folders were not swapped during the run";
}

}  // namespace
}  // namespace orvik
