// The administrators-only rule over real files under Wine, where the access lists come
// from Unix modes: a file the prefix made for us passes, a missing one names why. (Mode
// 0777 is refused in the end-to-end test, which installs from such a folder.)
#include "support/admin_only_windows.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

TEST(AdminOnlyPlacement, AFileOfTheTemporaryFolderPassesAndAMissingOneNamesWhy) {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    const std::wstring path =
        std::wstring(temp) + L"orvik_placement_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    CloseHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    const std::vector<std::string> trusted = trusted_sids(false);
    EXPECT_EQ(unprotected_placement(path, trusted), std::nullopt);
    DeleteFileW(path.c_str());
    const auto missing = unprotected_placement(path, trusted);
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->starts_with("the file ")) << *missing;
    EXPECT_NE(missing->find("(os error 2)"), std::string::npos) << *missing;
}

TEST(AdminOnlyPlacement, FoldersAboveAPathRootFirst) {
    EXPECT_EQ(folders_above(L"\\\\?\\C:\\a\\b\\x.exe"),
              (std::vector<std::wstring>{L"\\\\?\\C:\\", L"\\\\?\\C:\\a", L"\\\\?\\C:\\a\\b"}));
    EXPECT_EQ(folders_above(L"C:\\x.exe"), std::vector<std::wstring>{L"C:\\"});
}

}  // namespace
}  // namespace orvik
