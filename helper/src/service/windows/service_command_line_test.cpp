#include "service/windows/service_command_line.h"

#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "support/argument_quoting_cases.h"

namespace orvik {
namespace {

TEST(CommandLine, ServiceLineForAPathWithASpace) {
    EXPECT_EQ(build_service_command_line(L"C:\\Program Files\\Orvik\\helper.exe", {L"--service"}),
              L"\"C:\\Program Files\\Orvik\\helper.exe\" --service");
    EXPECT_EQ(build_service_command_line(L"C:\\helper.exe", {}), L"C:\\helper.exe");
}

// Every element of the quoting rule's cases on one line, after the program.
TEST(CommandLine, SplitsBackIntoTheSameElements) {
    std::vector<std::wstring> args;
    for (const auto& c : testing::QUOTING_CASES) args.emplace_back(c.element);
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
