/*
 * Checks the time conversion and line format everywhere, and the file writing on Windows. The file
 * tests give the writer a directory of their own and a clock they set, then compare the file's
 * whole contents. The last test alone asks the real system for its temporary directory.
 */
#include "service/hub/error_log.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <cstring>
#endif

namespace orvik {
namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
// The same distance as in the code under test, in ticks: 11,644,473,600 seconds times 10,000,000.
constexpr std::uint64_t kEpochAsFiletime = 116'444'736'000'000'000;

TEST(ErrorLogLine, SecondsSince1970FractionDroppedAndZeroBefore) {
    // 9,999,999 ticks are one short of a full second, so they must vanish rather than round up.
    EXPECT_EQ(filetime_to_unix_seconds(kEpochAsFiletime + 1700000000 * kTicksPerSecond + 9'999'999), 1700000000u);
    EXPECT_EQ(filetime_to_unix_seconds(kEpochAsFiletime), 0u);
    // One tick earlier the division gives 11,644,473,599 seconds, just under the offset, so the
    // result is 0 and not a wrapped number.
    EXPECT_EQ(filetime_to_unix_seconds(kEpochAsFiletime - 1), 0u);
    EXPECT_EQ(filetime_to_unix_seconds(0), 0u);
    EXPECT_EQ(format_error_log_line(1700000000, "IO error in winapi call"),
              "[1700000000] service error: IO error in winapi call\n");
    EXPECT_EQ(format_error_log_line(0, "x"), "[0] service error: x\n");
}

#ifdef _WIN32
// Gives each test a directory named after it, so that tests do not meet in one file.
class ErrorLogFile : public ::testing::Test {
protected:
    std::wstring dir;
    std::uint64_t now = kEpochAsFiletime + 1700000000 * kTicksPerSecond;

    void SetUp() override {
        wchar_t cwd[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, cwd);
        const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The trailing backslash is required, as the writer appends the file name directly.
        dir = std::wstring(cwd) + L"\\error_log_" + std::wstring(name, name + std::strlen(name)) + L"\\";
        CreateDirectoryW(dir.c_str(), nullptr);
        // The writer only appends, so a file left by an earlier run would spoil the comparison of
        // contents.
        DeleteFileW((dir + L"orvik_helper_error.log").c_str());
    }
    ErrorLogSources sources() {
        // The callbacks read the fixture's members when called, so a test can change the clock
        // between two writes.
        return ErrorLogSources{[this] { return std::optional(dir); }, [this] { return now; }};
    }
    std::string contents() {
        // Binary mode, so that a line ending written as anything but a bare newline would show.
        std::FILE* f = _wfopen((dir + L"orvik_helper_error.log").c_str(), L"rb");
        if (f == nullptr) return "<missing>";
        std::string s;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
        std::fclose(f);
        return s;
    }
};

TEST_F(ErrorLogFile, AppendsOneLinePerEntryOldestFirst) {
    // Existing text stands in front, to prove that opening the file does not truncate it.
    std::FILE* f = _wfopen((dir + L"orvik_helper_error.log").c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fputs("kept\n", f);
    std::fclose(f);
    write_service_error_log("IO error in winapi call", sources());
    now = 5;  // a clock before 1970
    write_service_error_log("second", sources());
    EXPECT_EQ(contents(), "kept\n[1700000000] service error: IO error in winapi call\n[0] service error: second\n");
}

TEST_F(ErrorLogFile, SharesTheFileWithReadersWritersAndDeleters) {
    // This handle holds read, write and delete access, so the writer can open the file only if its
    // own sharing flags permit all three.
    HANDLE other =
        CreateFileW((dir + L"orvik_helper_error.log").c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    write_service_error_log("while open", sources());
    CloseHandle(other);
    EXPECT_EQ(contents(), "[1700000000] service error: while open\n");
}

TEST_F(ErrorLogFile, FailuresAreSilent) {
    // Opening the file for appending fails on a directory, which exercises the return after
    // CreateFileW.
    CreateDirectoryW((dir + L"orvik_helper_error.log").c_str(), nullptr);  // a directory of that name
    write_service_error_log("lost", sources());
    EXPECT_NE(GetFileAttributesW((dir + L"orvik_helper_error.log").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    RemoveDirectoryW((dir + L"orvik_helper_error.log").c_str());
    // Now the directory itself is unknown, and the check below shows that no file was made.
    write_service_error_log("lost too",
                            ErrorLogSources{[] { return std::optional<std::wstring>(); }, [this] { return now; }});
    EXPECT_EQ(GetFileAttributesW((dir + L"orvik_helper_error.log").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(ErrorLogSystem, TempDirectoryEndsInASeparator) {
    auto d = system_error_log_sources().temp_directory();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->back(), L'\\');
}
#endif

}  // namespace
}  // namespace orvik
