// Built against the core library pinned to a file that is not a program.
#include <gtest/gtest.h>

#include "core/core_process.h"
#include "core/core_test_support.h"
#include "core/expected_core_sha256.h"
#include "support/hex.h"
#include "support/sha256.h"
#include "support/win_error_text.h"

namespace orvik {
namespace {

using namespace orvik::testing;

constexpr std::string_view kUnrunnable = "not a program\r\n";

TEST(UnrunnableCore, VerifiedButNotRunnableGivesTheBareSystemTextAndTracksNothing) {
    ASSERT_EQ(EXPECTED_CORE_SHA256, to_hex(sha256(kUnrunnable)));
    ScratchDirectory dir;
    const StopCoreAtEnd stop;
    const std::wstring path = dir.file(L"unrunnable.exe");
    write_file(path, kUnrunnable);

    // A core started by hand stands for the one tracked before: the start stops it.
    const std::wstring sample = copy_of_sample_core(dir);
    {
        std::lock_guard lock(CORE_PROCESS.mutex);
        const Child running = spawn(sample, L"x");
        ASSERT_TRUE(running.process);
        HANDLE process = nullptr;
        DuplicateHandle(GetCurrentProcess(), running.process.get(), GetCurrentProcess(), &process, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        CORE_PROCESS.core = CoreProcess{OwnedHandle(process), OwnedHandle()};
    }

    mark_log();
    const std::string text = start_core(utf8(path), "x", std::nullopt);
    EXPECT_EQ(text, io_error_text(ERROR_BAD_EXE_FORMAT));
    EXPECT_EQ(lines_since_marker(), std::vector<std::string>{text});
    {
        std::lock_guard lock(CORE_PROCESS.mutex);
        EXPECT_FALSE(CORE_PROCESS.core);
    }
    EXPECT_TRUE(pids_named(file_name_of(sample)).empty());
}

}  // namespace
}  // namespace orvik
