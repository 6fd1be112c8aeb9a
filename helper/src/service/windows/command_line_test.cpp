#include "service/windows/command_line.h"

#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

namespace orvik {
namespace {

struct QuoteCase {
    const wchar_t* element;
    const wchar_t* quoted;
};

TEST(CommandLine, QuotesByTheStandardRules) {
    const QuoteCase cases[] = {
        {L"--service", L"--service"},
        {L"C:\\dir\\helper.exe", L"C:\\dir\\helper.exe"},
        {L"", L"\"\""},
        {L"C:\\Program Files\\helper.exe", L"\"C:\\Program Files\\helper.exe\""},
        {L"tab\there", L"\"tab\there\""},
        {L"vt\vhere", L"\"vt\vhere\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},          // backslash before a quote: doubled, quote escaped
        {L"ends in \\", L"\"ends in \\\\\""},     // a run before the closing quote is doubled
        {L"a\\\\b c", L"\"a\\\\b c\""},           // other backslashes stay as they are
        {L"back\\slash", L"back\\slash"},
    };
    for (const QuoteCase& c : cases) {
        EXPECT_EQ(quote_command_line_element(c.element), c.quoted);
    }
}

TEST(CommandLine, ServiceLineForAPathWithASpace) {
    EXPECT_EQ(build_service_command_line(L"C:\\Program Files\\Orvik\\helper.exe", {L"--service"}),
              L"\"C:\\Program Files\\Orvik\\helper.exe\" --service");
    EXPECT_EQ(build_service_command_line(L"C:\\helper.exe", {}), L"C:\\helper.exe");
}

TEST(CommandLine, SplitsBackIntoTheSameElements) {
    const std::vector<std::wstring> args = {L"--service", L"", L"a b", L"q\"uote", L"x\\\\\"y", L"trail\\",
                                            L"trail\\ ", L"\\\\server\\share", L"--auth-key", L"\"\""};
    const std::wstring line = build_service_command_line(L"C:\\Program Files\\helper.exe", args);
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(argc, static_cast<int>(args.size() + 1));
    EXPECT_STREQ(argv[0], L"C:\\Program Files\\helper.exe");
    for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(std::wstring(argv[i + 1]), args[i]) << i;
    LocalFree(argv);
}

}  // namespace
}  // namespace orvik
