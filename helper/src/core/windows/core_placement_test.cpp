// The pinned core where Wine reports a Unix mode as the access list: the owner (the Wine
// user, who is also the service's) may do anything, and Everyone read and run, or also
// write for a mode that lets others write. Driven by core_placement_test.sh, which makes
// the folders and passes their parent in ORVIK_PLACEMENT_DIR.
#include <windows.h>

#include <gtest/gtest.h>

#include "core/windows/core_process.h"
#include "core/windows/core_test_support.h"
#include "core/output_log.h"

namespace orvik {
namespace {

using namespace orvik::testing;

TEST(CorePlacement, ACoreThatOthersMayChangeIsRefused) {
    wchar_t dir[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"ORVIK_PLACEMENT_DIR", dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) GTEST_SKIP() << "run through core_placement_test.sh";
    const std::wstring root(dir, n);
    StopCoreAtEnd stop;
    struct Case {
        const wchar_t* folder;
        const char* names;  // the object the refusal names, or null: it starts
    } cases[] = {
        {L"d755", nullptr},
        {L"d777", "d777 grants S-1-1-0 the right to change it"},
        {L"f666", "placed_core.exe grants S-1-1-0 the right to change it"},
    };
    for (const Case& c : cases) {
        const std::string path = utf8(root + L"\\" + c.folder + L"\\placed_core.exe");
        mark_log();
        const std::string text = start_core(path, "placed", std::nullopt);
        if (c.names == nullptr) {
            EXPECT_EQ(text, "") << utf8(c.folder);
            EXPECT_TRUE(wait_for_log([](const std::vector<std::string>& l) { return has_line(l, "arg=placed"); }));
            stop_core();
            continue;
        }
        EXPECT_TRUE(text.starts_with("Refused to run " + path + ": ")) << text;
        EXPECT_NE(text.find(c.names), std::string::npos) << text;
        EXPECT_TRUE(has_line(lines_since_marker(), text)) << "not logged: " << text;
        EXPECT_TRUE(pids_named(L"placed_core.exe").empty()) << utf8(c.folder) << " ran";
    }
}

}  // namespace
}  // namespace orvik
