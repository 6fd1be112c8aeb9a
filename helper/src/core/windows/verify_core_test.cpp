#include "core/windows/verify_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/windows/core_process.h"
#include "core/windows/core_test_support.h"
#include "core/expected_core_sha256.h"
#include "core/output_log.h"
#include "support/hex.h"
#include "support/sha256.h"
#include "support/win_error_text.h"

namespace orvik {
namespace {

using namespace orvik::testing;

std::string mismatch(std::string_view digest) {
    return "The SHA256 hash of the program requesting execution is: " + std::string(digest) +
           ". The helper program only allows execution of applications with the SHA256 hash: " +
           std::string(EXPECTED_CORE_SHA256) + ".";
}

std::expected<VerifiedCoreFile, std::string> verify(std::string path) {
    return verify_core_executable(std::move(path), system_core_calls());
}

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

TEST(VerifyCore, AcceptsTheSampleCoreAndHoldsItAgainstWriters) {
    ScratchDirectory dir;
    const std::wstring core = copy_of_sample_core(dir);
    auto verified = verify(utf8(core));
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(verified->path, utf8(core));
    // While held: no writer, no delete, but other readers (and verifiers) may open it.
    EXPECT_EQ(CreateFileW(core.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_FALSE(DeleteFileW(core.c_str()));
    EXPECT_TRUE(verify(utf8(core)));
}

TEST(VerifyCore, OpenFailures) {
    ScratchDirectory dir;
    EXPECT_EQ(verify(utf8(dir.file(L"missing.exe"))).error(),
              "Failed to open file: " + io_error_text(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(verify(utf8(dir.path()) + std::string("x\0y", 3)).error(),
              "Failed to open file: " + io_error_text(ERROR_INVALID_NAME));

    const std::wstring busy = dir.file(L"busy.exe");
    write_file(busy, "x");
    const OwnedHandle writer(CreateFileW(busy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer);
    EXPECT_EQ(verify(utf8(busy)).error(), "Failed to open file: " + io_error_text(ERROR_SHARING_VIOLATION));
}

TEST(VerifyCore, MismatchNamesTheComputedDigestThenThePinnedOne) {
    ScratchDirectory dir;
    const std::wstring empty = dir.file(L"empty.exe");
    write_file(empty, "");
    EXPECT_EQ(verify(utf8(empty)).error(),
              mismatch("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));

    std::string bytes = read_file(sample_core_path());
    ASSERT_GT(bytes.size(), 1000u);
    bytes[bytes.size() / 2] ^= 1;
    const std::wstring altered = dir.file(L"altered.exe");
    write_file(altered, bytes);
    EXPECT_EQ(verify(utf8(altered)).error(), mismatch(to_hex(sha256(bytes))));
}

TEST(VerifyCore, DigestsAtTheChunkBoundary) {
    ScratchDirectory dir;
    for (std::size_t size : {std::size_t{65535}, std::size_t{65536}, std::size_t{65537}, std::size_t{200000}}) {
        const std::string bytes = pattern(size);
        const std::wstring path = dir.file(L"data" + std::to_wstring(size));
        write_file(path, bytes);
        const OwnedHandle file(
            CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_EQ(sha256_hex_of_file(file.get()).value(), to_hex(sha256(bytes))) << size;
        EXPECT_EQ(verify(utf8(path)).error(), mismatch(to_hex(sha256(bytes)))) << size;
    }
}

TEST(VerifyCore, ReadFailureIsReported) {
    ScratchDirectory dir;
    const std::wstring path = dir.file(L"data");
    write_file(path, "abc");
    // A handle without read access: the read itself fails.
    const OwnedHandle file(
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    const auto digest = sha256_hex_of_file(file.get());
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error(), DWORD{ERROR_ACCESS_DENIED});
}

TEST(VerifyCore, WaitsWhileAnotherProcessHoldsAnExclusiveLock) {
    ScratchDirectory dir;
    const std::wstring core = copy_of_sample_core(dir);
    const std::wstring locked_name = L"orvik_locked_" + std::to_wstring(GetCurrentProcessId());
    const std::wstring release_name = L"orvik_release_" + std::to_wstring(GetCurrentProcessId());
    const OwnedHandle locked(CreateEventW(nullptr, TRUE, FALSE, locked_name.c_str()));
    const OwnedHandle release(CreateEventW(nullptr, TRUE, FALSE, release_name.c_str()));
    const Child holder =
        spawn(program_directory() + L"core_lock_holder.exe", L"\"" + core + L"\" " + locked_name + L" " + release_name);
    ASSERT_TRUE(holder.process);
    ASSERT_EQ(WaitForSingleObject(locked.get(), 30000), WAIT_OBJECT_0);

    std::atomic<bool> done{false};
    std::expected<VerifiedCoreFile, std::string> result = std::unexpected(std::string("not run"));
    std::thread verifier([&] {
        result = verify(utf8(core));
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done) << "verification must wait for the exclusive lock";
    SetEvent(release.get());
    verifier.join();
    EXPECT_TRUE(result) << result.error();
    WaitForSingleObject(holder.process.get(), 10000);
}

TEST(VerifyCore, RefusedStartLeavesTheRunningCoreRunningAndTracked) {
    ScratchDirectory dir;
    const StopCoreAtEnd stop;
    const std::wstring core = copy_of_sample_core(dir);
    ASSERT_EQ(start_core(utf8(core), "x", std::nullopt), "");
    DWORD tracked = 0;
    {
        std::lock_guard lock(CORE_PROCESS.mutex);
        ASSERT_TRUE(CORE_PROCESS.core);
        tracked = GetProcessId(CORE_PROCESS.core->process.get());
    }
    const std::wstring empty = dir.file(L"empty.exe");
    write_file(empty, "");
    mark_log();
    const std::string refused = start_core(utf8(empty), "x", std::nullopt);
    EXPECT_EQ(refused, mismatch("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_TRUE(has_line(lines_since_marker(), refused));
    EXPECT_EQ(start_core(utf8(dir.file(L"missing.exe")), "x", std::nullopt),
              "Failed to open file: " + io_error_text(ERROR_FILE_NOT_FOUND));
    {
        std::lock_guard lock(CORE_PROCESS.mutex);
        ASSERT_TRUE(CORE_PROCESS.core);
        EXPECT_EQ(GetProcessId(CORE_PROCESS.core->process.get()), tracked);
        EXPECT_EQ(WaitForSingleObject(CORE_PROCESS.core->process.get(), 0), DWORD{WAIT_TIMEOUT});
    }
    EXPECT_EQ(pids_named(file_name_of(core)), std::vector<DWORD>{tracked});
    EXPECT_EQ(stop_core(), "");
}

}  // namespace
}  // namespace orvik
