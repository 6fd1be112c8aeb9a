/*
 * Runs the shared table through append_quoted_argument twice: first against the expected text and,
 * on Windows, back through the system's own parser. The second check shows that the table itself
 * agrees with CommandLineToArgvW.
 */
#include "support/argument_quoting.h"

#include <gtest/gtest.h>

#include <string>

#include "support/argument_quoting_cases.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#endif

namespace orvik {
namespace {

using testing::QUOTING_CASES;

// The cases are ASCII.
std::string shown(std::wstring_view text) {
    std::string out;
    for (const wchar_t c : text) out.push_back(static_cast<char>(c));
    return out;
}

TEST(ArgumentQuoting, WritesEachElementByTheStandardRules) {
    for (const auto& c : QUOTING_CASES) {
        std::wstring line = L"core.exe ";
        append_quoted_argument(line, c.element);
        EXPECT_EQ(line, L"core.exe " + std::wstring(c.written)) << shown(c.element);
    }
}

#ifdef _WIN32
// The line starts with a program name because the parser treats the first argument by other rules;
// the element under test is therefore argv[1].
TEST(ArgumentQuoting, CommandLineToArgvWGivesEachElementBack) {
    for (const auto& c : QUOTING_CASES) {
        std::wstring line = L"core.exe ";
        append_quoted_argument(line, c.element);
        int count = 0;
        LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(argv, nullptr);
        EXPECT_EQ(count, 2) << shown(line);
        // A wrong count has already failed above; this guard avoids reading a missing argv[1] and
        // still reaches LocalFree.
        if (count == 2) {
            EXPECT_EQ(std::wstring(argv[1]), c.element) << shown(line);
        }
        LocalFree(argv);
    }
}
#endif

}  // namespace
}  // namespace orvik
